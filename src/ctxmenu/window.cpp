/*
 * Builds, places, shows and hides the one menu window, and decides whether a loss of focus should
 * close it. show() analyses the hit, publishes the payload and then does the window work in one
 * main-thread call; dismiss() undoes this. The time of showing doubles as the identity of a menu,
 * so a late close request cannot hit a newer one. Payload and stamp each have their own mutex,
 * while the hook reads the shown flag and the rectangle as atomics.
 */
#include "ctxmenu/window.h"

#include <cstdio>

#include "core/log.h"
#include "platform/main_call.h"
#include "platform/page_hooks.h"
#include "text/utf8.h"

namespace tavix::ctxmenu {
namespace {

std::string hex_id(std::uint64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(id));
  return buf;
}

// Signed and cut to whole milliseconds; negative when b lies before a.
std::int64_t ms_between(Instant a, Instant b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

// The clock and the log get defaults here and are used without a test afterwards. The shell and
// the shared state have none and must be set.
CtxMenuWindow::CtxMenuWindow(WindowDeps deps) : deps_(std::move(deps)) {
  if (!deps_.clock) deps_.clock = &real_clock();
  if (!deps_.log) deps_.log = [](const std::string& line) { log_line("ctx", line); };
}

CtxPayload CtxMenuWindow::payload() const {
  std::lock_guard lk(payload_mu_);
  return payload_;
}

std::optional<Instant> CtxMenuWindow::shown_at() const {
  std::lock_guard lk(shown_mu_);
  return shown_at_;
}

Status CtxMenuWindow::create_main() {
  platform::Shell& sh = *deps_.shell;
  // The window is created once and then reused, since dismiss() only hides it. This makes the call
  // in each show() cheap and repeatable.
  if (sh.has_window(kMenuLabel)) return {};
  platform::WindowOptions o;
  o.label = std::string(kMenuLabel);
  o.page = "ctx.html";
  o.title = "ctx menu";
  o.width = kCtxW;
  // Only a starting size; show() sets the height for the real number of rows before the window
  // becomes visible.
  o.height = rows_h(1, false);
  o.visible = false;
  o.decorations = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.role = platform::WindowRole::Popup;
  TAVIX_TRY(sh.create_window(o));
  if (!deps_.look || !deps_.look->set_corners(o.label, true))
    deps_.log("圆角没设上（DWM 不认这个属性）—— 菜单保持方角");
  return {};
}

Status CtxMenuWindow::place_main(std::int32_t x, std::int32_t y, int height) {
  std::optional<tavix::Rect> mon;
  // Stays at 96 when there is no monitor list, no nearest monitor, or a monitor that reports 0.
  std::uint32_t dpi = 96;
  if (deps_.monitors) {
    auto mons = deps_.monitors();
    if (auto i = platform::nearest_monitor(mons, x, y)) {
      mon = mons[*i].rect;
      if (mons[*i].dpi != 0) dpi = mons[*i].dpi;
    }
  }
  Placed p = ctx_menu_geometry(x, y, height, dpi, mon);
  // If the move fails, the function returns before the shared rectangle changes.
  TAVIX_TRY(deps_.shell->set_position(kMenuLabel, p.left, p.top));
  CtxShared& s = *deps_.shared;
  // Right and bottom are left and top plus the size, so they lie just past the menu. The four
  // stores are separate, but show() raises menu_shown only after them, so a reader that sees the
  // flag raised by a show also sees that show's rectangle or a later one.
  s.menu_left = p.left;
  s.menu_top = p.top;
  s.menu_right = p.left + p.width;
  s.menu_bottom = p.top + p.height;
  deps_.log("菜单放在 (" + std::to_string(p.left) + "," + std::to_string(p.top) + ")-(" +
            std::to_string(p.left + p.width) + "," + std::to_string(p.top + p.height) + ")，dpi " +
            std::to_string(dpi) + "（" + std::to_string(kCtxW) + "x" + std::to_string(height) + " DIP → " +
            std::to_string(p.width) + "x" + std::to_string(p.height) + " 物理）");
  return {};
}

// No value means either that the menu was shown or that this target gets none; a text is the error
// of the main-thread step.
std::optional<std::string> CtxMenuWindow::show(const CtxHit& hit, std::optional<std::string> text, std::int32_t x,
                                               std::int32_t y) {
  CtxShared& s = *deps_.shared;
  if (s.shutdown.load()) return std::nullopt;
  {
    // Emptied first, so a page that asks during the analysis does not get the previous target's
    // rows. It stays empty when the target gets no menu.
    std::lock_guard lk(payload_mu_);
    payload_ = CtxPayload{};
  }
  // The site lookup: the first of our windows whose native id is the root.
  // Only a window of our own process can be one, so a hit another known
  // process owns skips the look through our windows (a wait for the main
  // thread before every menu).
  std::optional<std::string> site_label;
  bool on_top = false;
  // A pid of 0 on either side means unknown, and then the look is still made.
  bool maybe_ours = hit.pid == 0 || deps_.self_pid == 0 || hit.pid == deps_.self_pid;
  if (deps_.windows && maybe_ours) {
    platform::WindowControl* wc = deps_.windows;
    platform::Shell* sh = deps_.shell;
    (void)platform::call_on_main(*sh, [&]() -> Status {
      for (const auto& label : sh->window_labels()) {
        auto id = wc->native_id(label);
        // The search ends at the first window with this id, whether or not it is a site window.
        if (!id || *id != hit.root) continue;
        if (label.size() >= 5 && label.rfind("site-", 0) == 0) {
          site_label = label;
          on_top = wc->is_keep_above(label);
        }
        break;
      }
      return {};
    }, kMainWait);
  }
  if (site_label && deps_.kept_above) on_top = deps_.kept_above(hit.root);
  bool own = (deps_.self_pid != 0 && hit.pid == deps_.self_pid) || hit.exe == "tavixdock.exe";
  // The dock, its panels and its menus get no menu.
  if (!site_label && own) return std::nullopt;
  // One of our own windows gets this far only with a site label. If the mask has the Site bit off,
  // it gets the general rows, though t.site and the size strip are still filled in below.
  Group group = masked_group(own ? Group::Site : ctx_target_group(hit.exe), s.group_mask.load());
  CtxTarget t;
  t.exe = hit.exe;
  // Tests the group after the mask, so a switched-off Explorer group also saves the wait for the
  // file manager.
  if (group == Group::Explorer && deps_.query_explorer) {
    ExplorerInfo info = deps_.query_explorer(hit);
    t.folder = std::move(info.folder);
    t.selected_paths = std::move(info.selected_paths);
  }
  t.selected_text = trimmed_text(text);
  std::optional<SizeStrip> strip;
  if (site_label) {
    t.site = CtxSite{*site_label, deps_.site_url ? deps_.site_url(*site_label) : std::nullopt, on_top};
    if (auto size = deps_.site_size ? deps_.site_size(*site_label) : std::nullopt)
      strip = SizeStrip{*site_label, *size};
  }
  std::string sel = t.selected_text ? "，选中 " + std::to_string(text::utf8_count(*t.selected_text)) + " 字" : "，没选中文字";
  deps_.log((hit.exe.empty() ? std::string("(拿不到 exe)") : hit.exe) + " / " + hit.class_name + " -> " +
            std::string(group_name(group)) +
            describe_ctx_target(group, site_label.has_value(), t,
                                strip ? std::optional<std::string>(strip->size) : std::nullopt) +
            sel);
  CtxPayload p{rows_for(group, t, deps_.query_of), strip};
  // Made here, in this thread, so the page is pushed the same payload that is stored for
  // payload().
  std::string json = payload_json(p);
  int height = rows_h(p.rows.size(), p.strip.has_value());
  {
    // Stored before the window is shown, so a page that loads during the show and asks for its
    // menu already finds the new rows.
    std::lock_guard lk(payload_mu_);
    payload_ = p;
  }
  // Set before the window can take the focus, because on_window_event() compares the new
  // foreground window with it.
  s.target_root = hit.root;
  bool full = deps_.fullscreen && deps_.fullscreen(hit.root);
  // Size and position come before show, so the menu does not appear at its old place. A failed
  // creation or move ends the step before the stamp and the shown flag are set.
  Status st = platform::call_on_main(*deps_.shell, [&]() -> Status {
    TAVIX_TRY(create_main());
    (void)deps_.shell->set_size(kMenuLabel, kCtxW, height);
    TAVIX_TRY(place_main(x, y, height));
    (void)deps_.shell->show(kMenuLabel);
    if (full) deps_.log("目标是全屏窗口 —— 菜单显示但不抢前台（任务栏和全屏应用都不动）");
    else (void)deps_.shell->focus(kMenuLabel);
    {
      std::lock_guard lk(shown_mu_);
      // This value identifies the showing: the focus-loss close carries it, and dismiss() compares
      // it.
      shown_at_ = deps_.clock->now();
    }
    s.menu_shown = true;
    (void)platform::push_page_hook_now(*deps_.shell, platform::HookPush::PageShown,
                                       platform::NamedWindow{std::string(kMenuLabel)}, json);
    return {};
  }, kMainWait);
  if (!st.ok()) return st.error();
  return std::nullopt;
}

// An unstamped close applies to whatever menu is open; a stamped one only to the showing it names.
void CtxMenuWindow::dismiss(const std::string& reason, const std::optional<HookEvent>& event,
                            const std::optional<Instant>& stamp) {
  CtxShared& s = *deps_.shared;
  if (s.shutdown.load()) return;
  std::optional<Instant> cur = shown_at();
  if (!stamp) {
    s.menu_shown = false;
    if (!cur) return;
  } else {
    if (!cur) return;
    // If a menu opened at 1000 ms loses the focus and another opens at 1300 ms, the close stamped
    // 1000 is dropped with a lateness of 300 ms, and the newer menu keeps its shown flag.
    if (*stamp != *cur) {
      deps_.log("关闭（" + reason + "）说的是上一次菜单 —— 丢弃（那次之后又开了一次，晚了 " +
                std::to_string(ms_between(*stamp, *cur)) + "ms）");
      return;
    }
    // Lowered before the wait for the main thread, so readers of the flag stop counting the menu
    // as open at once.
    s.menu_shown = false;
  }
  platform::Shell* sh = deps_.shell;
  (void)platform::call_on_main(*sh, [&]() -> Status {
    if (!sh->has_window(kMenuLabel)) return {};
    deps_.log("关闭（" + reason + "，开了 " + std::to_string(ms_between(*cur, deps_.clock->now())) + "ms" +
              (event ? "，按下 " + fmt_hook_event(*event) : std::string()) + "）");
    {
      std::lock_guard lk(shown_mu_);
      shown_at_.reset();
    }
    (void)platform::push_page_hook_now(*sh, platform::HookPush::PageHidden, platform::NamedWindow{std::string(kMenuLabel)});
    (void)sh->hide(kMenuLabel);
    return {};
  }, kMainWait);
}

// Only posts Close messages and does not hide the window itself.
void CtxMenuWindow::on_window_event(const platform::WindowEvent& e) {
  if (e.label != kMenuLabel) return;
  if (e.kind == platform::WindowEventKind::CloseRequested) {
    if (deps_.send) deps_.send(msg::Close{"收到关闭请求", std::nullopt, std::nullopt});
    return;
  }
  if (e.kind != platform::WindowEventKind::Blurred) return;
  std::optional<Instant> at = shown_at();
  // dismiss() lowers the flag before it hides the window, so the loss of focus caused by hiding
  // ends here and asks for no second close.
  if (!at || !deps_.shared->menu_shown.load()) return;
  std::optional<std::uint64_t> fg = deps_.windows ? deps_.windows->active_window() : std::nullopt;
  std::int64_t ms = ms_between(*at, deps_.clock->now());
  std::string fg_text = fg ? hex_id(*fg) : std::string("无");
  platform::XWindowId target = deps_.shared->target_root.load();
  // The target may take the focus back without the user having left it. The test for 0 keeps an
  // unset target from matching.
  if (target != 0 && fg && *fg == target) {
    deps_.log("失焦，但新前台就是目标应用 —— 菜单留着");
    return;
  }
  std::optional<std::uint64_t> own = deps_.windows ? deps_.windows->native_id(kMenuLabel) : std::nullopt;
  if (own && fg && *own == *fg) {
    deps_.log("失焦，但新前台就是菜单自己（窗口内部换了焦点）—— 留着");
    return;
  }
  // The limit itself still belongs to the grace period; only a longer time asks for the close.
  if (ms > kFocusGrace.count()) {
    deps_.log("失焦，已稳定（开了 " + std::to_string(ms) + "ms，新前台 " + fg_text + "）—— 请关闭");
    // Stamped, because another menu may have opened by the time the message is handled.
    if (deps_.send) deps_.send(msg::Close{"失去焦点", at, std::nullopt});
    return;
  }
  deps_.log("失焦（开了 " + std::to_string(ms) + "ms，新前台 " + fg_text + "）在宽限期内 —— 留着");
}

}  // namespace tavix::ctxmenu

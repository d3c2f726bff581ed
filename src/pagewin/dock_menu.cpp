#include "pagewin/dock_menu.h"

#include "core/log.h"
#include "core/main_thread.h"
#include "pagewin/main_jobs.h"
#include "pagewin/menu_geometry.h"
#include "panel_layout/panel_table.h"
#include "panel_layout/placement.h"
#include "platform/page_hooks.h"
#include "records/codec.h"

namespace tavix::pagewin {

DockMenu::DockMenu(DockMenuDeps deps) : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &real_clock()) {}

DockMenu::time_point DockMenu::now() const { return clock_->now(); }

std::optional<DockMenu::time_point> DockMenu::shown_at() const { return deps_.panels->shown_at(kMenuLabel); }

bool DockMenu::is_open() const {
  if (shown_at()) return true;
  if (!deps_.control || !on_marked_main_thread()) return false;
  auto active = deps_.control->active_window();
  auto own = deps_.control->native_id(kMenuLabel);
  return active && own && *active == *own;
}

void DockMenu::after(std::chrono::milliseconds d, std::function<void()> main_job) {
  platform::Shell* shell = deps_.shell;
  if (!deps_.timers) {
    (void)shell->post_to_main(std::move(main_job));
    return;
  }
  deps_.timers->after(d, [shell, job = std::move(main_job)]() mutable { (void)shell->post_to_main(std::move(job)); });
}

Status DockMenu::ensure() {
  return run_on_main(*deps_.shell, [this] { return ensure_main(); });
}

Status DockMenu::ensure_main() {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(kMenuLabel);
  if (sh.has_window(label)) return {};
  platform::WindowOptions o;
  o.label = label;
  o.page = "menu.html";
  o.title = "dock menu";
  o.width = 200;
  o.height = 44;
  o.decorations = false;
  // Undecorated, so the user cannot resize it; resizable to the toolkit,
  // which otherwise keeps a shown window at its largest size so far.
  o.resizable = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.visible = false;
  o.transparent = true;  // the page draws its own rounded card
  o.role = platform::WindowRole::Utility;
  TAVIX_TRY(sh.create_window(o));
  if (deps_.look && !deps_.look->set_corners(label, true))
    log_raw("[menu] 圆角没设上（DWM 不认这个属性）—— 菜单保持方角");
  return {};
}

Status DockMenu::show(std::vector<MenuEntry> rows, std::optional<ScreenPoint> anchor) {
  std::size_t n = rows.size();
  // Written here, off the main thread, in the form get_dock_menu answers.
  std::string rows_json = write_compact(rows);
  deps_.state->set_menu_rows(std::move(rows));
  return run_on_main(*deps_.shell, [this, n, anchor, rows_json = std::move(rows_json)]() mutable {
    return show_main(n, std::move(rows_json), anchor);
  });
}

Status DockMenu::show_main(std::size_t rows, std::string rows_json, std::optional<ScreenPoint> anchor) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(kMenuLabel);
  std::vector<platform::MonitorSnap> mons;
  if (deps_.monitors) mons = deps_.monitors->list();
  double logical_h = menu_logical_height(rows, mons.size());
  TAVIX_TRY(ensure_main());
  ScreenPoint at;
  if (anchor) {
    at = *anchor;
  } else {
    auto p = deps_.control ? deps_.control->pointer_position() : std::nullopt;
    if (!p) return err("the pointer position is unknown");
    at = ScreenPoint{p->first, p->second};
  }
  std::optional<Rect> monitor;
  std::uint32_t dpi = 96;
  if (auto i = platform::nearest_monitor(mons, at.x, at.y)) {
    monitor = mons[*i].rect;
    dpi = mons[*i].dpi;
  }
  MenuBox box = menu_box(at.x, at.y, logical_h, monitor, dpi);
  // The shell sizes in logical pixels of the window's own scale.
  double scale = sh.scale_factor(label);
  if (!(scale > 0)) scale = 1;
  (void)sh.set_size(label, std::max(1, panel_layout::nearest(std::max(box.w, 1) / scale)),
                    std::max(1, panel_layout::nearest(std::max(box.h, 1) / scale)));
  TAVIX_TRY(sh.set_position(label, box.x, box.y));
  TAVIX_TRY(sh.show(label));
  // The menu opens from the press the user just made (a right-click on the
  // strip or a panel): its time lets the window manager give the focus
  // without the program asking the X server for the time, a wait that right
  // after the map lasts until the manager has framed the window.
  TAVIX_TRY(sh.focus_for_press(label));
  // Again, now that it is mapped: a window manager keeps a window it maps
  // out of the strip's band; a move of a mapped window is taken as asked.
  (void)sh.set_position(label, box.x, box.y);
  deps_.panels->record_shown_at(label, now());
  (void)platform::push_page_hook_now(sh, platform::HookPush::PageShown, platform::NamedWindow{label}, rows_json);
  return {};
}

void DockMenu::hide_main(time_point shown) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (shown_at() != shown) return;
  platform::Shell& sh = *deps_.shell;
  std::string label(kMenuLabel);
  deps_.panels->record_shown_at(label, std::nullopt);
  (void)platform::push_page_hook_now(sh, platform::HookPush::PageHidden, platform::NamedWindow{label});
  (void)sh.hide(label);
  after(kPanelRecheckDelay, [this] { recheck_panels_main(); });
}

void DockMenu::close_main() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.shell->has_window(kMenuLabel)) return;
  // Not showing: a blind hide could take down a menu being opened right now.
  auto shown = shown_at();
  if (!shown) return;
  time_point at = *shown;
  (void)deps_.shell->post_to_main([this, at] { hide_main(at); });
}

void DockMenu::recheck_panels_main() {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::optional<std::uint64_t> front = deps_.control ? deps_.control->active_window() : std::nullopt;
  for (const panel_layout::PanelSpec& spec : panel_layout::kPanels) {
    if (!sh.has_window(spec.label)) continue;
    std::optional<std::uint64_t> id = deps_.control ? deps_.control->native_id(spec.label) : std::nullopt;
    if (deps_.control && !id) continue;
    if (!sh.is_visible(spec.label) || sh.is_minimized(spec.label)) continue;
    if (deps_.panels->is_pinned(spec.label)) continue;
    if (front && id && *front == *id) continue;
    // A panel that minimises on blur is hidden here too: the menu, not the
    // user, took its focus.
    deps_.panels->panel_hide_main(spec);
  }
}

void DockMenu::on_window_event(const platform::WindowEvent& e) {
  if (e.label != kMenuLabel) return;
  // Opened from a panel, the menu is mapped over it, but openbox stacks a
  // window it maps below the one in front, and the program's windows are
  // one group whose order it keeps: the panel would cover the menu and take
  // the clicks meant for its rows. A raise asked before the manager has the
  // window is lost; by the time it gives the menu the focus it has it.
  if (e.kind == platform::WindowEventKind::Focused) {
    if (shown_at() && deps_.look) deps_.look->set_topmost(std::string(kMenuLabel));
    return;
  }
  if (e.kind != platform::WindowEventKind::Blurred) return;
  auto shown = shown_at();
  if (!shown) return;
  if (now() - *shown <= kMenuShowGrace) return;
  time_point at = *shown;
  after(kMenuBlurWait, [this, at] {
    if (shown_at() != at) return;
    if (deps_.control && deps_.control->has_focus(kMenuLabel)) return;
    hide_main(at);
  });
}

}  // namespace tavix::pagewin

/*
 * Runs the select menu from a finished drag to a shown stack of cards and back to hidden. The
 * mouse entry points hand state, queue and coordinates to the selection helpers; the worker takes
 * messages from the queue and handle() passes them to on_drag(), on_confirm() or hide(). A second
 * thread runs the guide, which calls back through hooks. state_ is what these threads share, and
 * hide() can be reached from several of them. Whoever changes the guide flags calls grab_.sync()
 * afterwards, so that the grab follows them.
 */
#include "selectmenu/select_menu.h"

#include <algorithm>

#include "core/log.h"
#include "records/codec.h"
#include "selectmenu/limits.h"
#include "selectmenu/normalize.h"
#include "selectmenu/placement.h"
#include "text/ascii.h"
#include "text/split.h"
#include "text/trim.h"

namespace tavix::selectmenu {

namespace {

std::string pt(std::int32_t x, std::int32_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// Splits at commas, trims, lower-cases ASCII letters and drops empty pieces: " Foo.exe,,BAR.exe"
// gives "foo.exe" and "bar.exe".
std::vector<std::string> exclude_names(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The last piece has no comma, so the end of the text stands in for it; start then becomes size
  // + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece(text::trim(std::string_view(text).substr(start, comma - start)));
    for (char& c : piece)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// deps_ is filled first, and the body reads only deps_, since the parameter has been moved from.
// The hooks capture this, so the guide must not be used after the object is gone.
SelectMenu::SelectMenu(SelectDeps deps) : deps_(std::move(deps)) {
  grab_.set_setter(deps_.grab);
  Guide::Hooks hooks;
  hooks.hide = [this](const std::string& reason) { hide(reason); };
  hooks.page = [this](PageCall call, std::string payload) {
    if (deps_.window) deps_.window->page(call, std::move(payload));
  };
  hooks.grab_sync = [this] { grab_.sync(state_); };
  guide_ = std::make_unique<Guide>(state_, deps_.guide, clock(), deps_.own_pid, std::move(hooks));
}

SelectMenu::~SelectMenu() { stop(); }

void SelectMenu::start() {
  Status w = worker_.start("dock-select-worker", [this](const platform::StopToken& token) {
    token.set_quit_action([this] { queue_.close(); });
    while (auto m = queue_.take()) {
      // Quit ends the loop at once, so messages queued behind it are not handled.
      if (m->kind == MsgKind::Quit) break;
      handle(*m);
    }
  });
  // Without the worker nothing would empty the queue, so neither the guide thread nor the
  // preferences are set up. A guide that fails to start, by contrast, costs only the keyboard
  // navigation.
  if (!w.ok()) {
    log_line("sel", "划词动作的 worker 没起来：这个功能不可用");
    return;
  }
  Status g = guide_thread_.start("dock-select-guide", [this](const platform::StopToken& token) {
    guide_->run(token, deps_.guide_period);
  });
  if (!g.ok()) log_line("sel", "划词引导的轮询线程没起来：Alt 导航不可用");
  // Applied after the worker is up, because a switched-off menu sends a Hide message.
  if (deps_.prefs) apply_prefs(deps_.prefs());
}

void SelectMenu::request_stop() {
  // Set before Quit is queued, so the mouse entry points already decline new input while the
  // worker winds down.
  state_.stopping = true;
  queue_.send({MsgKind::Quit});
  guide_thread_.request_stop();
}

void SelectMenu::stop() {
  request_stop();
  // One deadline serves both joins, so the total wait is bounded by kDestroyWait and not by twice
  // that.
  auto deadline = std::chrono::steady_clock::now() + platform::LoopThread::kDestroyWait;
  (void)worker_.stop_and_join(deadline);
  (void)guide_thread_.stop_and_join(deadline);
  // A grab still held after the joins is released by clearing the flag it follows and syncing once
  // more.
  if (grab_.held()) {
    state_.guide_on = false;
    grab_.sync(state_);
  }
}

void SelectMenu::apply_prefs(const AppPrefs& p) {
  state_.enabled = p.selectMenu;
  state_.timeout_ms = p.selectMenuTimeoutMs;
  auto names = exclude_names(p.selectMenuExclude);
  log_line("sel", std::string("划词动作：") + (p.selectMenu ? "开" : "关") + "，" +
                      std::to_string(p.selectMenuTimeoutMs) + " ms，禁用 " + quoted_list(names));
  state_.set_exclude(std::move(names));
  // Sent through the queue, so the stack is taken down on the worker, in order with any drag it is
  // handling.
  if (!p.selectMenu) send({MsgKind::Hide});
}

bool SelectMenu::left_button(std::int32_t x, std::int32_t y, std::uint32_t time, bool injected) {
  if (state_.stopping.load()) return false;
  return select_left_button(state_, queue_, grab_, x, y, time, injected);
}

bool SelectMenu::left_release(std::int32_t x, std::int32_t y, std::uint32_t time) {
  if (state_.stopping.load()) return false;
  return select_left_release(state_, queue_, x, y, time);
}

void SelectMenu::hide(const std::string& reason) {
  // The exchange lets one caller alone see true when several hide at once, so the window and page
  // are told once. The flags, grab and deadline are reset even when nothing was visible.
  bool was_visible = state_.visible.exchange(false);
  state_.guide_on = false;
  state_.guide_armed = false;
  grab_.sync(state_);
  state_.set_deadline(std::nullopt);
  if (!was_visible) return;
  guide_->wake();  // it lets the desktop go without waiting for its next pass
  log_line("sel", "收起（" + reason + "）");
  if (deps_.window) {
    deps_.window->page(PageCall::Hide, "");
    deps_.window->hide();
  }
}

void SelectMenu::handle(const SelectMsg& m) {
  switch (m.kind) {
    case MsgKind::Drag:
      on_drag(m);
      break;
    case MsgKind::Confirm:
      on_confirm(static_cast<std::uint32_t>(m.a));
      break;
    case MsgKind::Hide:
      hide("请求");
      break;
    // The loop in start() leaves on Quit before it calls handle(), so nothing remains to do here.
    case MsgKind::Quit:
      break;
  }
}

void SelectMenu::on_confirm(std::uint32_t index) {
  // The card is fetched before the stack is hidden, and the action runs after, so that a window it
  // opens does not meet the stack. An index without a card still hides the stack.
  auto card = state_.card(index);
  hide("引导确认");
  if (!card || !deps_.run) return;
  Status st = deps_.run(card->kind, card->value);
  if (!st.ok()) log_line("sel", "动作没执行：" + st.error());
}

void SelectMenu::on_drag(const SelectMsg& m) {
  // Tested again because the setting may have changed while the message waited in the queue.
  if (!state_.enabled.load() || state_.stopping.load()) return;
  DragPoints d{m.a, m.b, m.c, m.d, m.time};
  TargetFacts t = deps_.target_at ? deps_.target_at(d.px, d.py) : TargetFacts{};
  log_line("sel", "拖选 " + pt(d.px, d.py) + " -> " + pt(d.qx, d.qy) + "，目标 pid " + std::to_string(t.pid) + " " +
                      t.exe);
  // Drags over the program's own windows, or with no known process, are ignored.
  if (t.pid == 0 || t.pid == deps_.own_pid) return;
  if (!t.exe.empty() && state_.excluded(t.exe)) {
    log_line("sel", t.exe + " 在禁用列表里，跳过");
    return;
  }
  // Gives the target time to settle its selection before it is read. The worker sleeps here, so
  // later messages wait.
  clock().sleep_for(deps_.settle);
  auto raw = drag_selection(deps_.selection, d, t.pid);
  if (!raw) {
    log_line("sel", "UIA 没给出选区（" + t.exe + "）");
    return;
  }
  std::string text = normalize_selection(*raw);
  if (text.empty()) {
    log_line("sel", "选区是空的（" + t.exe + "）");
    return;
  }
  std::vector<SelectCard> cards = deps_.cards ? deps_.cards(text) : std::vector<SelectCard>{};
  if (cards.empty()) {
    log_line("sel", "「" + describe_for_log(text) + "」没有动作匹配（" + t.exe + "）");
    return;
  }
  log_line("sel", "「" + describe_for_log(text) + "」匹配到 " + std::to_string(cards.size()) + " 个动作（" + t.exe +
                      "）");
  SelectPayload payload{text, cards};
  // Written now because the payload is moved into state_ below, while the page needs the text at
  // the very end.
  std::string json = write_compact(payload);

  // The guide is reset before the new payload is stored, so an index chosen in the previous stack
  // does not carry over to the new cards.
  state_.card_count = static_cast<std::uint32_t>(cards.size());
  state_.guide_index = 0;
  state_.guide_on = false;
  state_.guide_armed = false;
  grab_.sync(state_);
  state_.target_pid = t.pid;
  state_.set_payload(std::move(payload));

  if (!deps_.window) return;
  if (Status st = deps_.window->ensure(); !st.ok()) {
    log_line("sel", "弹窗没建起来：" + st.error());
    return;
  }
  PlaceInput in;
  in.cards = static_cast<int>(cards.size());
  in.strip = deps_.strip ? deps_.strip() : std::nullopt;
  in.work = deps_.work ? deps_.work() : std::nullopt;
  in.dpi_at = deps_.dpi_at;
  in.edge = deps_.edge ? deps_.edge() : DockEdge::Right;
  in.press = {d.px, d.py};
  in.release = {d.qx, d.qy};
  auto placed = place_stack(in);
  if (!placed.ok()) {
    log_line("sel", "弹窗放不下：" + placed.error());
    return;
  }
  const Placement& p = placed.value();
  if (Status st = deps_.window->place(p.x, p.y, std::max(1, p.w), std::max(1, p.h)); !st.ok()) {
    log_line("sel", "弹窗放不下：" + st.error());
    return;
  }
  state_.set_popup_rect({p.x, p.y, p.x + p.w, p.y + p.h});
  state_.popup_dpi = p.dpi;
  log_line("sel", "弹窗放在 (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")-(" + std::to_string(p.x + p.w) +
                      "," + std::to_string(p.y + p.h) + ")，dpi " + std::to_string(p.dpi) +
                      (p.moved ? "，避开了选区" : ""));
  // Keeps the lifetime within the allowed range whatever number the preferences hold.
  std::uint32_t life = std::clamp(state_.timeout_ms.load(), kMinTimeoutMs, kMaxTimeoutMs);
  state_.set_deadline(clock().now() + std::chrono::milliseconds(life));
  deps_.window->show();
  // Set only once the window is placed and shown, so the earlier returns leave it untouched. The
  // wake follows it, so the guide finds a visible stack when it looks.
  state_.visible = true;
  guide_->wake();  // it sleeps while no stack is shown
  deps_.window->page(PageCall::Show, std::move(json));
}

}  // namespace tavix::selectmenu

/*
 * Wires the hook, the shared state, the worker and the window together. Button events are judged
 * on the hook's side against the atomics in shared, and what follows from them travels to the
 * worker as messages; preferences take the same two ways, stored in shared or sent.
 */
#include "ctxmenu/ctx_menu.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "ctxmenu/ctx_norm.h"
#include "text/ascii.h"
#include "text/split.h"

namespace tavix::ctxmenu {
namespace {

// The send callback keeps a reference to a worker that is not constructed yet, so the window must
// not send from its constructor.
WindowDeps window_deps(CtxMenuDeps& d, CtxShared& shared, CtxWorker& worker) {
  WindowDeps w = d.window;
  w.shared = &shared;
  w.send = [&worker](CtxMsg m) { worker.send(std::move(m)); };
  w.clock = d.clock;
  w.log = d.log;
  w.self_pid = d.self_pid;
  return w;
}

}  // namespace

CtxMenu::CtxMenu(CtxMenuDeps deps)
    : deps_(std::move(deps)),
      window_(window_deps(deps_, shared, worker_)),
      worker_(WorkerDeps{&shared, deps_.clock, &window_, deps_.pointer, deps_.ask_text, deps_.log}) {}

CtxMenu::~CtxMenu() { worker_.stop(); }

void CtxMenu::log(const std::string& line) const {
  if (deps_.log) deps_.log(line);
  else log_line("ctx", line);
}

// The installed callbacks hold this object's address, so it must outlive their use by the hook. A
// later call finds the worker running and only installs callbacks and preferences again.
void CtxMenu::add_hook_buttons(platform::PointerHookDeps& d, const AppPrefs& p) {
  if (!deps_.hook) return;
  if (!worker_started_) {
    Status s = worker_.start();
    if (!s.ok()) {
      log("worker 没起来，中键菜单关闭：" + s.error());
      return;
    }
    worker_started_ = true;
  }
  HookDeps h{&shared, [this](CtxMsg m) { worker_.send(std::move(m)); }, deps_.self_pid, deps_.left_press,
             deps_.left_release};
  d.button = [h](const platform::ButtonEvent& ev, platform::WindowTree& facts) {
    return ctx_hook_button(h, ev, facts);
  };
  d.grab = [this](std::uint8_t button, bool held) {
    if (button != 2) return;
    // While another program holds the button, the middle-click rules treat the menu as switched
    // off.
    shared.grab_held = held;
    if (!held && shared.enabled.load()) log("中键被别的程序抓着，中键菜单关着");
  };
  apply_prefs(p);
}

void CtxMenu::apply_prefs(const AppPrefs& p) {
  shared.group_mask = parse_ctx_groups(p.ctxGroups);
  shared.enabled = p.ctxMenu;
  shared.hold_ms = p.ctxHoldMs;
  std::vector<std::string> names;
  // Lower-cased here because decide_target compares names exactly.
  for (auto part : text::comma_list(p.ctxExclude)) names.push_back(text::ascii_lower(part));
  shared.set_exclude(std::move(names));
  std::string hold = p.ctxHoldMs == 0 ? std::string("关（按下就弹）") : std::to_string(p.ctxHoldMs) + " ms";
  log(std::string("中键菜单：") + (p.ctxMenu ? "开" : "关") + "，长按 " + hold + "，组 " + p.ctxGroups + "，禁用 " +
      nlohmann::json(p.ctxExclude).dump());
  // Without the menu no middle click may wait on the program.
  if (deps_.hook) deps_.hook->set_button_grab(2, p.ctxMenu);
  // Clearing enabled only affects later presses; a menu already open needs this message.
  if (!p.ctxMenu) worker_.send(msg::Close{"开关关掉了", std::nullopt, std::nullopt});
}

void CtxMenu::quit() {
  shared.shutdown = true;
  worker_.request_stop();
}

}  // namespace tavix::ctxmenu

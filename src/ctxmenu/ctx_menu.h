// The middle-click menu as one object owned by the program: the shared
// state, the worker, the menu window, and the hook's button side.
//
// Threads: built on the main thread. add_hook_buttons() runs on the main
// thread when the pointer hook starts (it starts the worker); the button
// callbacks it installs run on the hook thread. apply_prefs() may run on
// any thread that saved the preferences. quit() (the exit) is safe from any
// thread and does not wait; the destructor joins the worker.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ctxmenu/hook.h"
#include "ctxmenu/window.h"
#include "ctxmenu/worker.h"
#include "platform/pointer_hook.h"
#include "records/prefs.h"

namespace tavix::ctxmenu {

struct CtxMenuDeps {
  platform::PointerHook* hook = nullptr;  // null: no middle-click menu
  WindowDeps window;                      // shared, send and clock are filled in here
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> pointer;
  std::function<std::optional<TextReply>(std::int32_t x, std::int32_t y, std::int32_t max)> ask_text;
  Clock* clock = nullptr;
  std::function<void(const std::string&)> log;
  std::uint32_t self_pid = 0;
  // The select menu's left-button handlers, when it is built.
  std::function<bool(std::int32_t, std::int32_t, std::uint32_t, bool)> left_press;
  std::function<bool(std::int32_t, std::int32_t, std::uint32_t)> left_release;
};

class CtxMenu {
 public:
  explicit CtxMenu(CtxMenuDeps deps);
  ~CtxMenu();
  CtxMenu(const CtxMenu&) = delete;
  CtxMenu& operator=(const CtxMenu&) = delete;

  // Starts the worker and adds the button callbacks to the hook's deps;
  // without the worker the hook gets no buttons ("worker 没起来").
  void add_hook_buttons(platform::PointerHookDeps& d, const AppPrefs& p);
  // The four preferences; the button-2 grab follows ctxMenu.
  void apply_prefs(const AppPrefs& p);
  void send(CtxMsg m) { worker_.send(std::move(m)); }
  // The exit: every later event passes untouched; the worker is told to end.
  void quit();

  CtxShared shared;
  CtxMenuWindow& window() { return window_; }

 private:
  void log(const std::string& line) const;

  CtxMenuDeps deps_;
  CtxMenuWindow window_;
  bool worker_started_ = false;
  CtxWorker worker_;  // last: stopped before the rest goes
};

}  // namespace tavix::ctxmenu

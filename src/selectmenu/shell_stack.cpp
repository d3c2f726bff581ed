/*
 * Carries the select menu's window requests over to the shell's main thread. ensure() and place()
 * run a closure there and hand its Status back, and visible() waits for a bool, while show(),
 * hide() and page() only post and return. The closures copy the shell pointer rather than this
 * object, so the shell has to outlive whatever is still queued. With a null shell the calls return
 * an error, do nothing or answer false.
 */
#include "selectmenu/shell_stack.h"

#include <chrono>
#include <cmath>
#include <future>

#include "platform/main_call.h"
#include "platform/page_hooks.h"
#include "selectmenu/limits.h"

namespace tavix::selectmenu {
namespace {

constexpr std::chrono::milliseconds kMainWait{2000};

}  // namespace

platform::WindowOptions stack_window_options() {
  platform::WindowOptions o;
  o.label = kStackLabel;
  o.page = "selectmenu.html";
  o.title = "select menu";
  o.width = kWidthDip;
  o.height = height_dip(1);
  o.visible = false;
  o.decorations = false;
  o.resizable = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.transparent = true;
  o.focus = false;
  o.accept_focus = false;
  o.keep_on_close = true;
  o.role = platform::WindowRole::Utility;
  return o;
}

Status ShellStackWindow::ensure() {
  if (!shell_) return err("no shell");
  platform::Shell* sh = shell_;
  return platform::call_on_main(*sh, [sh]() -> Status {
    // The test and the creation share one main-thread task, so two callers can't both find the
    // window missing and create it twice.
    if (sh->has_window(kStackLabel)) return {};
    return sh->create_window(stack_window_options());
  }, kMainWait);
}

Status ShellStackWindow::place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (!shell_) return err("no shell");
  platform::Shell* sh = shell_;
  return platform::call_on_main(*sh, [sh, x, y, w, h]() -> Status {
    // The size is in the toolkit's logical pixels, the position physical.
    double scale = sh->scale_factor(kStackLabel);
    if (scale <= 0) scale = 1;
    // At scale 1.5 a physical width of 450 becomes 300 logical pixels; the floor of 1 keeps a tiny
    // size from rounding to zero.
    int lw = std::max(1, static_cast<int>(std::lround(w / scale)));
    int lh = std::max(1, static_cast<int>(std::lround(h / scale)));
    if (Status st = sh->set_size(kStackLabel, lw, lh); !st.ok()) return st;
    return sh->set_position(kStackLabel, x, y);
  }, kMainWait);
}

void ShellStackWindow::show() {
  if (!shell_) return;
  platform::Shell* sh = shell_;
  sh->post_to_main([sh] {
    if (sh->has_window(kStackLabel)) (void)sh->show(kStackLabel);
  });
}

void ShellStackWindow::hide() {
  if (!shell_) return;
  platform::Shell* sh = shell_;
  sh->post_to_main([sh] {
    if (sh->has_window(kStackLabel)) (void)sh->hide(kStackLabel);
  });
}

void ShellStackWindow::page(PageCall call, std::string payload) {
  if (!shell_) return;
  switch (call) {
    case PageCall::Guide:
      platform::push_page_hook(shell_, platform::HookPush::SelectGuide, std::move(payload));
      return;
    case PageCall::Index:
      platform::push_page_hook(shell_, platform::HookPush::SelectIndex, std::move(payload));
      return;
    case PageCall::Show:
    case PageCall::Hide:
      break;
  }
  platform::Shell* sh = shell_;
  // Only Show and Hide get here, since the other two calls returned above.
  auto push = call == PageCall::Show ? platform::HookPush::PageShown : platform::HookPush::PageHidden;
  sh->post_to_main([sh, push, payload = std::move(payload)] {
    if (sh->has_window(kStackLabel))
      (void)platform::push_page_hook_now(*sh, push, platform::NamedWindow{kStackLabel}, payload);
  });
}

bool ShellStackWindow::visible() {
  if (!shell_) return false;
  platform::Shell* sh = shell_;
  // Shared between this call and the task: after a timeout the task may still run and set the
  // value, so the promise has to outlive this frame.
  auto answer = std::make_shared<std::promise<bool>>();
  auto fut = answer->get_future();
  if (!sh->post_to_main([sh, answer] { answer->set_value(sh->has_window(kStackLabel) && sh->is_visible(kStackLabel)); }))
    return false;
  if (fut.wait_for(kMainWait) != std::future_status::ready) return false;
  return fut.get();
}

}  // namespace tavix::selectmenu

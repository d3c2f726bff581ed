/*
 * Plays an X window tree and the hook that watches the pointer. Grab wishes from set_button_grab()
 * wait until settle() turns them into held or refused grabs, and press() consults the held ones to
 * decide whether a press can be taken. The callbacks come from start(), and one that is not set is
 * skipped.
 */
#include "platform/fake_pointer_hook.h"

#include <optional>

namespace tavix::platform {

void FakeWindowTree::add(XWindowId id, FakeXWindow w) {
  windows_[id] = std::move(w);
  order_.push_back(id);
}

XWindowId FakeWindowTree::child_at(XWindowId parent, std::int32_t x, std::int32_t y) {
  XWindowId found = 0;
  for (XWindowId id : order_) {
    const FakeXWindow& w = windows_[id];
    // The right and bottom edges are outside: x = 10 with w = 5 covers 10 to 14. The scan goes on
    // after a match, so the sibling added last wins; 0 means no child is there.
    if (w.parent == parent && x >= w.x && x < w.x + w.w && y >= w.y && y < w.y + w.h) found = id;
  }
  return found;
}

bool FakeWindowTree::has_wm_state(XWindowId w) { return windows_.count(w) && windows_[w].wm_state; }
WindowKind FakeWindowTree::kind(XWindowId w) { return windows_.count(w) ? windows_[w].kind : WindowKind{}; }
std::string FakeWindowTree::wm_class(XWindowId w) { return windows_.count(w) ? windows_[w].wm_class : ""; }
std::optional<std::uint32_t> FakeWindowTree::net_wm_pid(XWindowId w) {
  return windows_.count(w) ? windows_[w].net_wm_pid : std::nullopt;
}
std::optional<std::uint32_t> FakeWindowTree::client_pid(XWindowId w) {
  return windows_.count(w) ? windows_[w].client_pid : std::nullopt;
}

void FakePointerHook::start(PointerHookDeps d) {
  starts++;
  deps = std::move(d);
}

void FakePointerHook::set_button_grab(std::uint8_t button, bool on) {
  std::lock_guard lk(mu_);
  wishes_[button] = on;
}

std::unique_ptr<WindowTree> FakePointerHook::open_window_tree() {
  std::lock_guard lk(mu_);
  // The tree is handed out as a copy, so a later set_above() shows only in trees opened after it.
  return std::make_unique<FakeWindowTree>(tree);
}

void FakePointerHook::set_above(XWindowId id, bool above) {
  std::lock_guard lk(mu_);
  tree.set_above(id, above);
}

void FakePointerHook::settle() {
  std::map<std::uint8_t, bool> w;
  {
    std::lock_guard lk(mu_);
    // Taking the wishes out first lets deps.grab run without the lock, so it may call
    // set_button_grab(); such a wish waits for the next settle(). Only the last wish per button
    // counts.
    w.swap(wishes_);
  }
  for (auto [button, on] : w) {
    bool was = held_.count(button) != 0;
    if (on == was) continue;
    // A refused button is logged and reported as false and stays out of held_, so a later wish for
    // it is tried again.
    bool held = on && !refuse.count(button);
    if (held) held_.insert(button);
    else held_.erase(button);
    grab_log.emplace_back(button, held);
    if (deps.grab) deps.grab(button, held);
  }
}

bool FakePointerHook::press(ButtonEvent ev) {
  ev.press = true;
  ev.grabbed = grabbed(ev.button);
  // As on the server: the first answer counts, an early one included.
  std::optional<bool> early;
  // Only a grabbed press can be answered early. The function refers to a local of press(), so it
  // must be called before press() returns.
  if (ev.grabbed)
    ev.answer = [&early](bool take) {
      if (!early) early = take;
    };
  bool take = deps.button && deps.button(ev, tree);
  if (early) take = *early;
  return ev.grabbed && take;
}

void FakePointerHook::release(ButtonEvent ev) {
  ev.press = false;
  ev.grabbed = false;
  if (deps.button) (void)deps.button(ev, tree);
}

bool FakePointerHook::wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta) {
  return deps.wheel && deps.wheel(x, y, time, delta);
}

}  // namespace tavix::platform

// A PointerHook and a WindowTree for tests. The hook keeps the deps it was
// started with; a test plays the hook thread: press()/release() call the
// button callback with the fake tree, wheel() the wheel callback, and
// settle() carries out the grab wishes (reporting each through grab(), a
// refused one as not held).
//
// Threads: the test's own; the fake takes no lock beyond the wishes' (which
// other threads may set, as they do on the real hook).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/pointer_hook.h"

namespace tavix::platform {

struct FakeXWindow {
  XWindowId parent = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // root coordinates
  bool wm_state = false;
  WindowKind kind;
  std::string wm_class;
  std::optional<std::uint32_t> net_wm_pid;
  std::optional<std::uint32_t> client_pid;
  bool fullscreen = false;
  bool above = false;
  std::string title;
};

class FakeWindowTree final : public WindowTree {
 public:
  static constexpr XWindowId kRoot = 1;
  // Later windows stack above earlier siblings.
  void add(XWindowId id, FakeXWindow w);
  void set_above(XWindowId id, bool above) { windows_[id].above = above; }

  XWindowId root() override { return kRoot; }
  XWindowId child_at(XWindowId parent, std::int32_t x, std::int32_t y) override;
  bool has_wm_state(XWindowId w) override;
  WindowKind kind(XWindowId w) override;
  std::string wm_class(XWindowId w) override;
  std::optional<std::uint32_t> net_wm_pid(XWindowId w) override;
  std::optional<std::uint32_t> client_pid(XWindowId w) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer() override { return pointer_at; }
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_at;
  bool fullscreen(XWindowId w) override { return windows_.count(w) && windows_[w].fullscreen; }
  bool kept_above(XWindowId w) override { return windows_.count(w) && windows_[w].above; }
  std::string title(XWindowId w) override { return windows_.count(w) ? windows_[w].title : ""; }

 private:
  std::map<XWindowId, FakeXWindow> windows_;
  std::vector<XWindowId> order_;
};

class FakePointerHook final : public PointerHook {
 public:
  void start(PointerHookDeps deps) override;
  void set_button_grab(std::uint8_t button, bool on) override;
  std::unique_ptr<WindowTree> open_window_tree() override;
  void quit() override { quits++; }
  void stop() override { stops++; }

  // The hook thread's side. press() answers as the server would: an early
  // answer (ev.answer) wins over the callback's return.
  bool press(ButtonEvent ev);
  void release(ButtonEvent ev);
  bool wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta);
  void settle();
  bool grabbed(std::uint8_t button) const { return held_.count(button) != 0; }
  // The window manager's keep-above state, as trees opened later see it
  // (any thread).
  void set_above(XWindowId id, bool above);

  FakeWindowTree tree;
  std::set<std::uint8_t> refuse;  // buttons another client holds
  int starts = 0, quits = 0, stops = 0;
  std::vector<std::pair<std::uint8_t, bool>> grab_log;  // what settle() did
  PointerHookDeps deps;

 private:
  std::mutex mu_;
  std::map<std::uint8_t, bool> wishes_;
  std::set<std::uint8_t> held_;
};

}  // namespace tavix::platform

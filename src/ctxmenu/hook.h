// The context menu's side of the pointer hook: the state the hook, the
// worker, the menu window and the preferences share, the messages the hook
// posts to the worker, and the procedure that classifies each button event.
//
// Threads: ctx_hook_button() runs on the hook thread, with the pointer
// frozen for a grabbed press: it reads atomics, tries the exclusion list's
// lock without waiting, asks the window facts it is handed and posts
// messages; it never waits. The MiddleState fields are written by the hook
// thread only. `enabled`, `hold_ms`, `group_mask` and the exclusion list are
// written by whichever thread applies the preferences; `menu_shown`, the
// menu rectangle and `target_root` by the worker's show and hide; `grab_held`
// by the hook thread's grab report. Everything here is an atomic except the
// exclusion list (its own shared mutex).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "platform/pointer_hook.h"
#include "platform/window_facts.h"

namespace tavix::ctxmenu {

using CtxHit = platform::WindowHit;
using Instant = std::chrono::steady_clock::time_point;

// One pointer event as the worker's messages carry it.
struct HookEvent {
  std::int32_t x = 0, y = 0;
  std::uint64_t extra_info = 0;  // nothing on X; kept for the log form
  std::uint32_t time = 0;
  std::uint32_t flags = 0;  // bit 0: injected (an XTest device)
  bool injected() const { return (flags & 3) != 0; }
};

// "t=… flags=0x…[ 注入][ info=0x…] @(x,y)"
std::string fmt_hook_event(const HookEvent& e);

namespace msg {
struct Press {
  bool swallowed = false;
  HookEvent event;
  CtxHit hit;
};
struct Close {
  std::string reason;
  std::optional<Instant> shown_at;
  std::optional<HookEvent> event;
};
struct Hold {
  std::uint32_t up_count = 0;
  HookEvent event;
  CtxHit hit;
};
struct Release {
  HookEvent event;
};
struct Repeat {
  HookEvent event;
  std::string reason;
};
}  // namespace msg

using CtxMsg = std::variant<msg::Press, msg::Close, msg::Hold, msg::Release, msg::Repeat>;

struct CtxShared {
  // Preferences (apply_prefs).
  std::atomic<bool> enabled{false};
  std::atomic<std::uint32_t> hold_ms{500};
  std::atomic<std::uint32_t> group_mask{15};
  // The button-2 grab is held: without it a press cannot be held back, so
  // the middle button counts as off.
  std::atomic<bool> grab_held{false};
  std::atomic<bool> shutdown{false};
  // The menu on screen (the show and the hide).
  std::atomic<bool> menu_shown{false};
  std::atomic<std::int32_t> menu_left{0}, menu_top{0}, menu_right{0}, menu_bottom{0};
  std::atomic<platform::XWindowId> target_root{0};

  // MiddleState: the hook thread's own.
  std::atomic<std::uint32_t> up_count{0};
  std::atomic<bool> last_was_down{false};
  std::atomic<std::uint32_t> last_down_at{0};
  std::atomic<std::uint32_t> accepted_at{0};
  std::atomic<bool> down_swallowed{false};
  std::atomic<bool> target_has_press{false};

  // ctxExclude, each name trimmed and ASCII lower-cased.
  void set_exclude(std::vector<std::string> names);
  // False when the hit's program is excluded; true when the list's lock is
  // not free at once (the hook never waits for it).
  bool decide_target(const CtxHit& hit);

 private:
  std::shared_mutex exclude_mu_;
  std::vector<std::string> exclude_;
};

struct HookDeps {
  CtxShared* shared = nullptr;
  std::function<void(CtxMsg)> send;  // never blocks
  std::uint32_t self_pid = 0;
  // The select menu's left-button handlers, asked first (true swallows).
  std::function<bool(std::int32_t x, std::int32_t y, std::uint32_t time, bool injected)> left_press;
  std::function<bool(std::int32_t x, std::int32_t y, std::uint32_t time)> left_release;
};

// The procedure for one button event; true swallows a grabbed press (and,
// through the grab, its release).
bool ctx_hook_button(const HookDeps& d, const platform::ButtonEvent& ev, platform::WindowTree& facts);

// What the procedure does for a middle press once the window lookup is done
// (split out so the order of the rules reads as one piece). `answer_early`,
// when set, is given the answer before the lookup whenever the answer does
// not depend on it (a hold threshold above 0 always hands the press on).
bool ctx_middle_press(const HookDeps& d, const HookEvent& e, const std::function<std::optional<CtxHit>()>& lookup,
                      const std::function<void(bool take)>& answer_early = {});
void ctx_middle_release(const HookDeps& d, const HookEvent& e);

}  // namespace tavix::ctxmenu

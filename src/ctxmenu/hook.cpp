/*
 * Decides for each button event whether it is kept from the program under the pointer, which is
 * what a result of true means, and tells the worker through d.send what happened. ctx_hook_button
 * sorts events by button; middle presses then pass the repeat, open-menu and bounce rules before
 * the window lookup. The atomics in CtxShared carry the state from one event to the next.
 */
#include "ctxmenu/hook.h"

#include <cstdio>
#include <mutex>

namespace tavix::ctxmenu {
namespace {

constexpr std::uint32_t kRepeatGapMs = 3000;
constexpr std::uint32_t kInjectedRepeatMs = 500;
constexpr std::uint32_t kBounceMs = 60;
constexpr std::uint32_t kReleaseWindowMs = 1999;

HookEvent event_of(const platform::ButtonEvent& ev) {
  HookEvent e;
  e.x = ev.x;
  e.y = ev.y;
  e.time = ev.time;
  e.flags = ev.injected ? 1u : 0u;
  return e;
}

bool middle_on(const CtxShared& s) { return s.enabled.load() && s.grab_held.load(); }

// The outside-click rule: a press outside the shown menu asks for it to close.
void outside_rule(const HookDeps& d, const HookEvent& e) {
  CtxShared& s = *d.shared;
  if (!s.menu_shown.load()) return;
  // Right and bottom are exclusive: with menu_right at 300, a press at x = 299 is inside and one
  // at 300 is outside.
  bool outside = e.x < s.menu_left.load() || e.x >= s.menu_right.load() || e.y < s.menu_top.load() ||
                 e.y >= s.menu_bottom.load();
  if (outside) d.send(msg::Close{"点到菜单外面", std::nullopt, e});
}

}  // namespace

std::string fmt_hook_event(const HookEvent& e) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "t=%u flags=0x%x", e.time, e.flags);
  std::string s = buf;
  if (e.injected()) s += " 注入";
  if (e.extra_info != 0) {
    std::snprintf(buf, sizeof buf, " info=0x%llx", static_cast<unsigned long long>(e.extra_info));
    s += buf;
  }
  std::snprintf(buf, sizeof buf, " @(%d,%d)", e.x, e.y);
  return s + buf;
}

void CtxShared::set_exclude(std::vector<std::string> names) {
  std::unique_lock lk(exclude_mu_);
  exclude_ = std::move(names);
}

bool CtxShared::decide_target(const CtxHit& hit) {
  // The hook thread does not wait for a preference change in progress; if the lock is taken, the
  // target counts as not excluded.
  std::shared_lock lk(exclude_mu_, std::try_to_lock);
  if (!lk.owns_lock()) return true;
  for (const auto& name : exclude_)
    if (name == hit.exe) return false;
  return true;
}

void ctx_middle_release(const HookDeps& d, const HookEvent& e) {
  CtxShared& s = *d.shared;
  // Counted before any check, so the number carried by an earlier msg::Hold no longer matches once
  // a release has come.
  s.up_count.fetch_add(1);
  if (!middle_on(s)) {
    s.down_swallowed.store(false);
    s.target_has_press.store(false);
    return;
  }
  s.last_was_down.store(false);
  s.down_swallowed.exchange(false);
  // Unsigned subtraction stays right when the 32-bit time wraps. For a press accepted at 10000, a
  // release at 11999 is sent and one at 12000 is not.
  if (e.time - s.accepted_at.load() <= kReleaseWindowMs) d.send(msg::Release{e});
}

bool ctx_middle_press(const HookDeps& d, const HookEvent& e, const std::function<std::optional<CtxHit>()>& lookup,
                      const std::function<void(bool take)>& answer_early) {
  CtxShared& s = *d.shared;
  if (!middle_on(s)) {
    s.down_swallowed.store(false);
    s.target_has_press.store(false);
    return false;
  }
  bool prev_down = s.last_was_down.exchange(true);
  // Each press replaces last_down_at, repeats included, so the gap runs from the previous press
  // and not from the first of a series.
  std::uint32_t gap = e.time - s.last_down_at.exchange(e.time);
  std::uint32_t since_accepted = e.time - s.accepted_at.load();
  bool repeat;
  // A real press repeats only if no release was noted since the last one. An injected press also
  // repeats soon after an accepted one: accepted at 1000, released at 1050, injected at 1300 is a
  // repeat, while a real press at 1300 is new.
  if (!e.injected()) repeat = prev_down && gap < kRepeatGapMs;
  else if (prev_down) repeat = gap < kRepeatGapMs || since_accepted < kInjectedRepeatMs;
  else repeat = since_accepted < kInjectedRepeatMs;
  if (repeat) {
    if (s.menu_shown.load()) {
      d.send(msg::Repeat{e, "菜单留着"});
      return true;
    }
    // The program already has this press, so passing the repeat on would give it a second click.
    if (s.target_has_press.load()) {
      d.send(msg::Repeat{e, "那个程序已经收到过这一次了，重复的不给它"});
      return true;
    }
    d.send(msg::Repeat{e, "没有菜单，放行"});
    return false;
  }
  if (s.menu_shown.load()) {
    d.send(msg::Close{"中键再按", std::nullopt, e});
    s.down_swallowed.store(true);
    s.target_has_press.store(false);
    return true;
  }
  // accepted_at stays as it was, so a run of bounces cannot extend the 60 ms.
  if (since_accepted < kBounceMs) {
    s.down_swallowed.store(false);
    s.target_has_press.store(false);
    return false;
  }
  // Stored before the lookup, so a press that finds no target still starts the bounce and
  // injected-repeat times.
  s.accepted_at.store(e.time);
  // With a hold threshold the press goes on to the window whatever the
  // lookup finds (no hit, excluded or held): the pointer stays frozen only
  // as long as the rules above, not the lookup's round trips.
  const std::uint32_t hold = s.hold_ms.load();
  // Every path below returns false when hold is not 0, in agreement with this early answer. hold
  // is read once so that a preference change during the lookup cannot break that.
  if (hold != 0 && answer_early) answer_early(false);
  std::optional<CtxHit> hit = lookup();
  if (!hit) {
    s.down_swallowed.store(false);
    s.target_has_press.store(false);
    return false;
  }
  // An excluded program receives the press, yet the worker is still told, with false as the first
  // field.
  if (!s.decide_target(*hit)) {
    s.down_swallowed.store(false);
    s.target_has_press.store(true);
    d.send(msg::Press{false, e, std::move(*hit)});
    return false;
  }
  if (hold == 0) {
    s.down_swallowed.store(true);
    s.target_has_press.store(false);
    d.send(msg::Press{true, e, std::move(*hit)});
    return true;
  }
  s.down_swallowed.store(false);
  s.target_has_press.store(true);
  d.send(msg::Hold{s.up_count.load(), e, std::move(*hit)});
  return false;
}

bool ctx_hook_button(const HookDeps& d, const platform::ButtonEvent& ev, platform::WindowTree& facts) {
  if (d.shared->shutdown.load()) return false;
  HookEvent e = event_of(ev);
  switch (ev.button) {
    case 1:
      if (ev.press) {
        // A press the select menu takes ends here, so it does not close an open middle-click menu.
        if (d.left_press && d.left_press(ev.x, ev.y, ev.time, ev.injected)) return true;
        outside_rule(d, e);
        return false;
      }
      return d.left_release && d.left_release(ev.x, ev.y, ev.time);
    case 3:
      if (ev.press) outside_rule(d, e);
      return false;
    case 2:
      if (!ev.press) {
        ctx_middle_release(d, e);
        return false;
      }
      // A press we cannot hold back (no grab of ours) is only watched.
      if (!ev.grabbed) {
        d.shared->down_swallowed.store(false);
        d.shared->target_has_press.store(false);
        return false;
      }
      // The lookup is passed as a function so that the window tree is queried only for presses
      // that get past the earlier rules.
      return ctx_middle_press(d, e, [&] { return platform::window_under_cursor(facts, ev.x, ev.y, d.self_pid); },
                              ev.answer);
    default: return false;
  }
}

}  // namespace tavix::ctxmenu

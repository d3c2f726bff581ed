/*
 * Watches keys, pointer and foreground while a card stack is shown, moves its highlight and
 * decides when to hide it. run() repeats drain, pass and sleep; pass() does the work and
 * until_due() tells how long the loop may rest when nothing changes. Other threads share
 * SelectState and may call wake(), which counts on an eventfd that ends the sleep. Inside a pass
 * the order matters: Esc comes first, then the foreground, then the guide or the deadline, and a
 * hide in an earlier step ends the pass.
 */
#include "selectmenu/guide.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "selectmenu/limits.h"

namespace tavix::selectmenu {

using std::chrono::milliseconds;

// The search runs from the end of the line because a command name may itself hold spaces and
// parentheses. "42 (a) b) S 7 ..." leaves " S 7 ..." after the last one, so the state reads as S
// and the parent as 7.
std::optional<std::uint32_t> proc_parent(std::uint32_t pid, const std::filesystem::path& proc) {
  std::ifstream f(proc / std::to_string(pid) / "stat");
  if (!f) return std::nullopt;
  std::string line;
  std::getline(f, line);
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long long ppid = -1;
  if (!(rest >> state >> ppid) || ppid < 0) return std::nullopt;
  return static_cast<std::uint32_t>(ppid);
}

Guide::Guide(SelectState& s, GuidePorts ports, Clock& clock, std::uint32_t own_pid, Hooks hooks)
    : s_(s), ports_(std::move(ports)), clock_(clock), own_pid_(own_pid), hooks_(std::move(hooks)) {
  if (!ports_.parent_of) ports_.parent_of = [](std::uint32_t pid) { return proc_parent(pid); };
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Guide::~Guide() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The count stays readable until drained, so a wake sent before the loop goes to sleep still ends
// that sleep. Several wakes before one drain merge into a single early pass.
void Guide::wake() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;  // EAGAIN only when the count is full, which wakes all the same
}

void Guide::drain_wakes() {
  std::uint64_t count = 0;
  if (wake_fd_ >= 0) {
    ssize_t n = ::read(wake_fd_, &count, sizeof count);
    (void)n;  // EAGAIN: nothing counted
  }
}

void Guide::sleep_on_wake(milliseconds limit) {
  if (limit <= milliseconds(0)) return;
  pollfd p{wake_fd_, POLLIN, 0};
  // Without an eventfd poll() on -1 only sleeps, as a plain timer would.
  int r = ::poll(&p, 1, static_cast<int>(limit.count()));
  (void)r;  // EINTR: the loop looks again
}

void Guide::reset() {
  esc_was_down_ = false;
  unrelated_since_.reset();
  guide_started_.reset();
  anchor_ = 0;
  index_ = 0;
  moved_ = false;
  hover_ = false;
  related_cache_.reset();
}

// The stored timeout is clamped at each use, so a setting of 500 still gives 1000 ms and 60000
// gives 10000.
std::uint32_t Guide::life_ms() const { return std::clamp(s_.timeout_ms.load(), kMinTimeoutMs, kMaxTimeoutMs); }

// Climbs from the foreground process towards its ancestors, so a child of the target counts as
// related but the target's own parent does not. An unknown foreground (0) counts as related, so a
// failed reading never takes the stack down. The step limit and the self-parent test bound the
// climb, and the cache saves repeating it on each pass for the same pair.
bool Guide::related(std::uint32_t fg) {
  std::uint32_t target = s_.target_pid.load();
  if (fg == 0 || fg == own_pid_ || fg == target) return true;
  if (related_cache_ && related_cache_->first == fg && related_cache_->second == target) return true;
  std::uint32_t cur = fg;
  for (int i = 0; i < kMaxParentSteps; ++i) {
    auto parent = ports_.parent_of(cur);
    if (!parent || *parent == 0 || *parent == cur) return false;
    if (*parent == target) {
      related_cache_ = std::make_pair(fg, target);
      return true;
    }
    cur = *parent;
  }
  return false;
}

void Guide::pass() {
  if (!s_.visible.load()) {
    if (shown_) {
      shown_ = false;
      reset();
      if (ports_.idle) ports_.idle();
    }
    return;
  }
  shown_ = true;
  GuideKeys keys = ports_.keys ? ports_.keys() : GuideKeys{};
  const auto now = clock_.now();

  // Acts only when Esc goes down, so a key held over several passes asks for one hide.
  if (keys.esc && !esc_was_down_) {
    esc_was_down_ = true;
    hooks_.hide("Esc");
    return;
  }
  esc_was_down_ = keys.esc;

  std::uint32_t fg = ports_.foreground_pid ? ports_.foreground_pid() : 0;
  if (related(fg)) {
    unrelated_since_.reset();
  } else {
    related_cache_.reset();
    // The grace runs from the first unrelated pass, and any related one clears it. Unrelated at 0
    // ms and at 240 ms keeps the stack; still unrelated at 250 ms hides it.
    if (!unrelated_since_) unrelated_since_ = now;
    if (now - *unrelated_since_ >= kForegroundGrace) {
      std::string who = ports_.foreground_info ? ports_.foreground_info() : std::string();
      hooks_.hide("前台换了（" + who + "）");
      unrelated_since_.reset();
      return;
    }
  }

  const std::uint32_t count = s_.card_count.load();
  if (keys.alt && !s_.guide_on.load()) {
    s_.guide_on = true;
    s_.guide_armed = false;
    if (!s_.visible.load()) {  // hidden meanwhile (a confirm): no guide for a stack that is gone
      s_.guide_on = false;
      return;
    }
    guide_started_ = now;
    auto p = ports_.pointer ? ports_.pointer() : std::nullopt;
    // Travel is measured from where the pointer stands as Alt goes down, so starting the guide
    // does not move the highlight by itself.
    anchor_ = p ? p->y : 0;
    index_ = std::min(s_.guide_index.load(), count);
    log_line("sel", "引导开始 y=" + std::to_string(anchor_) + "，第 " + std::to_string(index_ + 1) + "/" +
                        std::to_string(count) + " 项");
    hooks_.page(PageCall::Guide, "true");
    hooks_.page(PageCall::Index, std::to_string(index_));
    moved_ = false;
    if (hooks_.grab_sync) hooks_.grab_sync();
  } else if (!keys.alt && s_.guide_on.load()) {
    // Both flags are cleared before grab_sync(), which is told of a change and must find the new
    // state.
    s_.guide_on = false;
    s_.guide_armed = false;
    if (hooks_.grab_sync) hooks_.grab_sync();
    log_line("sel", "引导结束（Alt 松开），高亮停在第 " + std::to_string(s_.guide_index.load() + 1) + "/" +
                        std::to_string(count) + " 项");
    hooks_.page(PageCall::Guide, "false");
    s_.set_deadline(now + milliseconds(life_ms()));
    guide_started_.reset();
  }

  if (s_.guide_on.load()) {
    // 48 pixels at 96 dpi, 72 at 144. The floor of 1 keeps the division below from dividing by
    // zero when the dpi is 0.
    std::int32_t step = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::lround(static_cast<double>(s_.popup_dpi.load()) * kGuideStepDip / 96.0)));
    auto p = ports_.pointer ? ports_.pointer() : std::nullopt;
    std::int32_t steps = p ? (p->y - anchor_) / step : 0;
    if (steps != 0 && count > 0) {
      long long idx = static_cast<long long>(index_) + steps;
      idx = std::clamp<long long>(idx, 0, static_cast<long long>(count) - 1);
      // The anchor moves by whole steps only, so the rest carries over: with a step of 48, 100
      // pixels give 2 steps and leave 4 for later. It moves by the full travel even when the index
      // was clamped, so turning back at the last card takes effect after one step, not after all
      // the overshoot.
      anchor_ += steps * step;
      index_ = static_cast<std::uint32_t>(idx);
      s_.guide_index = index_;
      log_line("sel", "引导第 " + std::to_string(index_ + 1) + "/" + std::to_string(count) + " 项");
      hooks_.page(PageCall::Index, std::to_string(index_));
      moved_ = true;
    }
    if (!s_.guide_armed.load() && (moved_ || (guide_started_ && now - *guide_started_ >= kArmAfter))) {
      s_.guide_armed = true;
      if (hooks_.grab_sync) hooks_.grab_sync();
    }
    if (guide_started_ && now - *guide_started_ >= kGuideMax) {
      hooks_.hide("引导超时");
      return;
    }
    // Forgets any earlier hover, so the first pass after the guide does not take an outside
    // pointer for one that has just left and replace the fresh deadline with the shorter hover
    // time.
    hover_ = false;
  } else {
    auto p = ports_.pointer ? ports_.pointer() : std::nullopt;
    Rect r = s_.popup_rect();
    bool inside = p && r.left <= p->x && p->x < r.right && r.top <= p->y && p->y < r.bottom;
    // Passes come only as things change, so the last pass inside may be long
    // before the pointer left; the pass that sees it gone counts as the last.
    const bool left = hover_ && !inside;
    hover_ = inside;
    // The test and the extension happen in one locked call, so a deadline set by another thread
    // cannot slip in between. The hide waits until the call has returned.
    bool expired = s_.with_deadline([&](std::optional<Clock::time_point>& d) {
      if (!d) return false;
      if (inside || left) {
        d = now + kHoverKeep;
        return false;
      }
      return now >= *d;
    });
    if (expired) hooks_.hide("超时");
  }
}

// Takes the earliest of the times that pass() acts on, so a new timed rule there needs its entry
// here, or it may be noticed only at the longest wait.
std::optional<milliseconds> Guide::until_due() {
  if (!s_.visible.load()) return std::nullopt;
  const auto now = clock_.now();
  std::optional<time_point> due;
  auto take = [&](time_point t) {
    if (!due || t < *due) due = t;
  };
  if (unrelated_since_) take(*unrelated_since_ + kForegroundGrace);
  if (s_.guide_on.load()) {
    if (guide_started_) {
      if (!s_.guide_armed.load()) take(*guide_started_ + kArmAfter);
      take(*guide_started_ + kGuideMax);
    }
    take(now + kGuidePointerRecheck);
  } else {
    s_.with_deadline([&](std::optional<Clock::time_point>& d) {
      if (d) take(*d);
      return 0;
    });
  }
  if (!due) return std::nullopt;
  if (*due <= now) return milliseconds(0);
  // Rounded up, since a sleep cut to 249 ms for 249.2 would wake before the time is due and need
  // another pass.
  return std::chrono::ceil<milliseconds>(*due - now);
}

void Guide::run(const platform::StopToken& token, milliseconds period, milliseconds longest) {
  // Lets a stop request end a sleep in progress instead of waiting for it to run out.
  token.set_quit_action([this] { wake(); });
  while (!token.stop_requested() && !s_.stopping.load()) {
    const auto started = std::chrono::steady_clock::now();
    // Taken before the pass, so a wake() during it ends the sleep after it.
    drain_wakes();
    pass();
    if (token.stop_requested()) break;
    if (!s_.visible.load()) {
      sleep_on_wake(longest);
      continue;
    }
    const milliseconds limit = std::min(until_due().value_or(longest), longest);
    // Nothing due soon and a probe that says when the desktop changes: sleep
    // until then. Either way the next pass comes a period after this one at
    // the soonest, so a burst of motion or keys makes one pass a period, and
    // a probe that cannot tell changes gets one every period.
    if (limit > period && ports_.wait_change) (void)ports_.wait_change(wake_fd_, limit);
    // Sleeps only for what is left of the period: after 5 ms of a 20 ms period it waits 15, and
    // after a longer wait_change() the limit is negative and it returns at once.
    sleep_on_wake(std::chrono::ceil<milliseconds>(started + period - std::chrono::steady_clock::now()));
  }
}

}  // namespace tavix::selectmenu

#include "keys/edge_hotkeys.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "keys/held_keys.h"
#include "keys/thread_name.h"
#include "prefs/sanitize.h"

namespace tavix::keys {
namespace {

EdgeSideConfig side_from(const std::string& text) {
  auto c = hotkey::Chord::parse_opt(text);
  if (!c) return {};
  return {true, hotkey::chord_to_inputs(*c)};
}

// Dwell and hold states of the poller.
struct EdgeState {
  enum class Kind { Idle, Dwelling, Held } kind = Kind::Idle;
  Side side = Side::Left;
  Clock::time_point since{};
};

}  // namespace

EdgeConfig edge_config_from(const AppPrefs& p) {
  EdgeConfig c;
  c.left = side_from(p.edgeHotkeyLeft);
  c.right = side_from(p.edgeHotkeyRight);
  c.dwell_ms = p.edgeHotkeyDwellMs;
  c.wheel = prefs::is_wheel_trigger(p.edgeHotkeyTrigger);
  return c;
}

std::optional<Side> edge_zone(const std::vector<platform::MonitorSnap>& mons, std::int32_t x, std::int32_t y) {
  auto i = platform::nearest_monitor(mons, x, y);
  if (!i) return std::nullopt;
  const Rect& r = mons[*i].rect;
  if (y < r.top || y >= r.bottom) return std::nullopt;
  // 64-bit sums: an edge near the 32-bit limits does not wrap.
  std::int64_t px = x;
  if (px >= r.left && px < std::int64_t{r.left} + kEdgeBand) return Side::Left;
  if (px >= std::int64_t{r.right} - kEdgeBand && px < r.right) return Side::Right;
  return std::nullopt;
}

EdgeHotkeys::EdgeHotkeys(EdgeDeps deps) : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : &real_clock()) {}

EdgeHotkeys::~EdgeHotkeys() {
  if (thread_.joinable()) {
    stop_and_wait(*clock_);
    thread_.join();
  }
}

void EdgeHotkeys::wake_session() {
  std::lock_guard lk(session_mu_);
  if (session_) session_->wake();
}

void EdgeHotkeys::start(const AppPrefs& p) {
  hs_.mark_started();
  running_.store(true);
  try {
    thread_ = std::thread([this] {
      name_this_thread("dock-edgehotkey");
      auto s = deps_.input ? deps_.input->open() : Result<std::unique_ptr<platform::InputSession>>(err("no input"));
      if (!s.ok()) {
        log_line("edgekey", "input: " + s.error());
        running_.store(false);
        set_flags();
        hs_.acknowledge();
        return;
      }
      run(**s);
    });
  } catch (const std::system_error&) {
    log_line("edgekey", "轮询线程没起来，边缘按键关闭");
    running_.store(false);
    hs_.acknowledge();
    return;
  }
  apply_prefs(p);
}

void EdgeHotkeys::set_flags() {
  // Under the config lock: a poller ending and a save applying at once
  // leave the flags as the later of the two says.
  std::lock_guard lk(config_mu_);
  const EdgeConfig& c = config_;
  bool run = running_.load();
  wheel_on_.store(run && c.wheel);
  left_on_.store(run && c.left.on);
  right_on_.store(run && c.right.on);
}

void EdgeHotkeys::apply_prefs(const AppPrefs& p) {
  EdgeConfig c = edge_config_from(p);
  {
    std::lock_guard lk(config_mu_);
    config_ = c;
  }
  set_flags();  // after the unlock: set_flags takes the lock itself
  wake_session();  // a side switched on under a resting pointer counts now
  auto word = [](bool on) { return on ? "开" : "关"; };
  log_line("edgekey", std::string("边缘按键：左 ") + word(c.left.on) + "，右 " + word(c.right.on) + "，触发 " +
                          (c.wheel ? "滚轮" : "停留") + "，停留 " + std::to_string(c.dwell_ms) + " ms");
  for (auto [name, text] : {std::pair{"左", &p.edgeHotkeyLeft}, std::pair{"右", &p.edgeHotkeyRight}}) {
    auto chord = hotkey::Chord::parse_opt(*text);
    if (chord && hotkey::win_pair(*chord))
      log_line("edgekey", std::string(name) + "边缘的 " + *text + " 里两个键系统只会留下一个：再加一个主键（比如 Ctrl+Win+K）才可靠");
  }
}

EdgeConfig EdgeHotkeys::config() const {
  std::lock_guard lk(config_mu_);
  return config_;
}

bool EdgeHotkeys::wheel(std::int32_t x, std::int32_t y, std::int32_t delta) {
  if (delta == 0 || !wheel_on_.load() || hs_.stop_requested()) return false;
  auto mons = deps_.monitors ? deps_.monitors() : std::vector<platform::MonitorSnap>{};
  std::optional<Side> side = edge_zone(mons, x, y);
  if (!side) return false;
  if (!(*side == Side::Left ? left_on_ : right_on_).load()) return false;
  std::int64_t acc;
  if (wheel_acc_ != 0 && ((wheel_acc_ < 0) != (delta < 0)))
    acc = delta;
  else
    acc = std::clamp<std::int64_t>(std::int64_t{wheel_acc_} + delta, -kWheelClamp, kWheelClamp);
  if (acc > -kWheelNotch && acc < kWheelNotch) {
    wheel_acc_ = static_cast<std::int32_t>(acc);
    return false;
  }
  wheel_acc_ = 0;
  std::uint8_t bit = *side == Side::Left ? (delta < 0 ? kLeftPress : kLeftRelease)
                                         : (delta < 0 ? kRightPress : kRightRelease);
  wheel_events_.fetch_or(bit);
  return true;
}

EdgeHotkeys::Look EdgeHotkeys::look(platform::InputSession& session, const EdgeConfig& c) {
  if (!c.left.on && !c.right.on) return {std::nullopt, true};
  auto p = session.pointer();
  if (!p) return {};
  auto mons = deps_.monitors ? deps_.monitors() : std::vector<platform::MonitorSnap>{};
  std::optional<Side> z = edge_zone(mons, p->x, p->y);
  if (!z) return {std::nullopt, true};
  // Asked only in a band: the answer is the same, and the poller stays
  // cheap while the pointer is anywhere else.
  if (session.foreground() == platform::Foreground::None) return {};
  return {z, false};
}

void EdgeHotkeys::run(platform::InputSession& session) {
  running_.store(true);
  set_flags();
  {
    std::lock_guard lk(session_mu_);
    session_ = &session;
  }
  SessionSink sink(session);
  {
    HeldGuard held(sink);
    EdgeState st;
    // What the last pass left to wait for: none while something is in
    // progress, else pointer motion (or nothing, with both sides off).
    std::optional<platform::PointerActivity> quiet;
    try {
      for (;;) {
        if (hs_.stop_requested()) break;
        // A wait that ran out is the period's sleep.
        bool waited = quiet && !stopping_.load() && session.wait_for_pointer(*quiet, kQuietLook);
        if (!waited) clock_->sleep_for(kPollPeriod);
        if (hs_.stop_requested()) break;
        EdgeConfig c = config();
        std::uint8_t events = wheel_events_.exchange(0);
        Look seen = look(session, c);
        std::optional<Side> z = seen.zone;
        using K = EdgeState::Kind;
        // Outside every band no wheel event can be flagged and no dwell
        // begins; a held chord is let go by this same pass.
        auto settle = [&] {
          quiet.reset();
          if (seen.quiet && st.kind == K::Idle)
            quiet = (c.left.on || c.right.on) ? platform::PointerActivity::Motion : platform::PointerActivity::None;
        };
        auto release = [&] {
          held.release();
          st = {};
        };
        for (auto [bit, side, press] : {std::tuple{kLeftPress, Side::Left, true}, std::tuple{kLeftRelease, Side::Left, false},
                                        std::tuple{kRightPress, Side::Right, true},
                                        std::tuple{kRightRelease, Side::Right, false}}) {
          if (!(events & bit)) continue;
          bool held_this = st.kind == K::Held && st.side == side;
          if (press && c.side(side).on && !held_this) {
            if (st.kind == K::Held) held.release();
            held.press(c.side(side).keys);
            st = {K::Held, side, {}};
          } else if (!press && held_this) {
            release();
          }
        }
        if (c.wheel) {
          // A side switched off lets its chord go as leaving the band does.
          if (st.kind == K::Held && (!z || *z != st.side || !c.side(st.side).on)) release();
          settle();
          continue;
        }
        auto now = clock_->now();
        auto enter = [&](std::optional<Side> s) {
          if (s && c.side(*s).on)
            st = {K::Dwelling, *s, now};
          else
            st = {};
        };
        switch (st.kind) {
          case K::Idle: enter(z); break;
          case K::Dwelling:
            if (!z || !c.side(st.side).on)
              st = {};
            else if (*z != st.side)
              enter(z);
            else if (now - st.since >= std::chrono::milliseconds(c.dwell_ms)) {
              held.press(c.side(st.side).keys);
              st = {K::Held, st.side, {}};
            }
            break;
          case K::Held:
            if (!z || !c.side(st.side).on) {
              release();
            } else if (*z != st.side) {
              release();
              enter(z);
            }
            break;
        }
        settle();
      }
    } catch (const std::exception& e) {
      log_line("edgekey", std::string("poller ended: ") + e.what());
    }
  }  // the held chord goes up here, before the acknowledgement
  {
    std::lock_guard lk(session_mu_);
    session_ = nullptr;
  }
  running_.store(false);
  set_flags();
  hs_.acknowledge();
}

void EdgeHotkeys::stop_and_wait(Clock& clock) {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  wake_session();
  hs_.stop_and_wait(clock);
}

}  // namespace tavix::keys

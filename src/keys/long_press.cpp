#include "keys/long_press.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/log.h"
#include "keys/edge_hotkeys.h"
#include "keys/held_keys.h"

namespace tavix::keys {

LongPressConfig long_press_config_from(const AppPrefs& p) {
  LongPressConfig c;
  if (auto chord = hotkey::Chord::parse_opt(p.longPressHotkey)) {
    c.on = true;
    c.keys = hotkey::chord_to_inputs(*chord);
  }
  c.ms = p.longPressMs;
  return c;
}

LongPress::LongPress(LongPressDeps deps)
    : deps_(std::move(deps)),
      clock_(deps_.clock ? deps_.clock : &real_clock()),
      tf_(deps_.text_field ? deps_.text_field : &own_flags_) {}

LongPress::~LongPress() { (void)stop_and_wait(); }

void LongPress::wake_session() {
  std::lock_guard lk(session_mu_);
  if (session_) session_->wake();
}

void LongPress::start(const AppPrefs& p) {
  Status started = thread_.start("dock-longpress", [this](const platform::StopToken& stop) {
    auto s = deps_.input ? deps_.input->open() : Result<std::unique_ptr<platform::InputSession>>(err("no input"));
    if (!s.ok()) {
      log_line("longpress", "input: " + s.error());
      return;
    }
    run(**s, stop);
  });
  if (!started.ok()) {
    log_line("longpress", "轮询线程没起来，长按左键关闭");
    return;
  }
  apply_prefs(p);
}

void LongPress::apply_prefs(const AppPrefs& p) {
  LongPressConfig c = long_press_config_from(p);
  {
    std::lock_guard lk(config_mu_);
    config_ = c;
  }
  wake_session();
  log_line("longpress", std::string("长按左键：") + (c.on ? "开" : "关") + "，阈值 " + std::to_string(c.ms) + " ms");
}

LongPressConfig LongPress::config() const {
  std::lock_guard lk(config_mu_);
  return config_;
}

bool LongPress::stop_and_wait() { return thread_.stop_and_join(kPollerStopWait); }

void LongPress::run(platform::InputSession& session, const platform::StopToken& stop) {
  {
    std::lock_guard lk(session_mu_);
    session_ = &session;
  }
  // The stop wakes a wait for a button; a stop asked before this line
  // wakes it at once, so the wait below returns.
  stop.set_quit_action([this] { wake_session(); });
  SessionSink sink(session);
  {
    HeldGuard held(sink);
    struct Press {
      Clock::time_point at;
      std::int32_t x0, y0;
    };
    std::optional<Press> press;
    std::int32_t moved = 0;
    auto forget = [&] {
      press.reset();
      moved = 0;
      held.release();
    };
    // What the last pass left to wait for: none while the button is down
    // or unreadable, a button while it is up, nothing with the feature off.
    std::optional<platform::PointerActivity> quiet;
    try {
      for (;;) {
        if (stop.stop_requested()) break;
        // A wait that ran out is the period's sleep.
        bool waited = quiet && !stop.stop_requested() && session.wait_for_pointer(*quiet, kButtonLook);
        quiet.reset();
        if (!waited) clock_->sleep_for(kPollPeriod);
        if (stop.stop_requested()) break;
        LongPressConfig c = config();
        if (!c.on) {
          tf_->query.store(false);
          forget();
          quiet = platform::PointerActivity::None;
          continue;
        }
        std::optional<platform::PointerState> p = session.pointer();
        if (!p) continue;  // unreadable: every state stays as it was
        if (!p->left_down) {
          // Whatever is in front, a button that is up ends the press.
          tf_->query.store(false);
          forget();
          quiet = platform::PointerActivity::Buttons;
          continue;
        }
        platform::Foreground fg = session.foreground();
        bool t;
        if (fg == platform::Foreground::Own) {
          tf_->query.store(false);
          t = input_state_.load() && !capture_.load();
        } else if (capture_.load()) {
          tf_->query.store(false);
          t = false;
        } else {
          // A fresh question: no answer from before counts.
          tf_->raise();
          t = tf_->query.load() && tf_->result.load();
        }
        auto now = clock_->now();
        if (!press) press = Press{now, p->x, p->y};
        auto elapsed = now - press->at;
        moved = std::max({moved, std::abs(p->x - press->x0), std::abs(p->y - press->y0)});
        if (t) {
          if (!held.held() && moved < kPressSpoil && elapsed >= std::chrono::milliseconds(c.ms)) held.press(c.keys);
        } else {
          held.release();
        }
      }
    } catch (const std::exception& e) {
      log_line("longpress", std::string("poller ended: ") + e.what());
    }
    tf_->query.store(false);
  }  // the held chord goes up here, before the body returns
  {
    std::lock_guard lk(session_mu_);
    session_ = nullptr;
  }
}

}  // namespace tavix::keys

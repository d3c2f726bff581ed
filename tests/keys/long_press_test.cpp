#include "keys/long_press.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "support/fake_clock.h"
#include "trace_session.h"

namespace tavix::keys {
namespace {

using testing::at;
using testing::FakeClock;
using testing::TraceSession;
using V = std::vector<std::string>;
using platform::Foreground;

AppPrefs lp_prefs(std::string chord, uint32_t ms = 500) {
  AppPrefs p;
  p.longPressHotkey = std::move(chord);
  p.longPressMs = ms;
  return p;
}

struct LpRig {
  FakeClock clock;
  TextFieldFlags flags;
  LongPress lp{LongPressDeps{nullptr, &clock, &flags}};
  platform::LoopThread poller;
  bool ended = false;  // the poller's body returned
  LpRig() { set_log_sink([](std::string_view) {}); }
  ~LpRig() { set_log_sink(nullptr); }
  std::unique_ptr<TraceSession> trace(const AppPrefs& p, Foreground fg, int end_ms, TraceSession::Script script) {
    lp.apply_prefs(p);
    auto s = std::make_unique<TraceSession>(clock, poller, end_ms, std::move(script));
    s->fg = fg;
    ended = testing::run_poller(poller, [&](const platform::StopToken& stop) { lp.run(*s, stop); });
    return s;
  }
};

// The button goes down at 100 ms at (50, 50) and comes up at `up`.
TraceSession::Script still_press(int up) {
  return [up](int ms) { return at(50, 50, ms >= 100 && ms < up); };
}

TEST(LongPress, HeldStillInAPageFieldFiresAtTheThreshold) {
  struct Case {
    int up;
    V keys;
  } cases[] = {
      {580, {}},                                             // held 0.48 s
      {700, {"600 +17", "600 +18", "700 -18", "700 -17"}},   // 0.5 s: first pass at or after it
  };
  for (const Case& c : cases) {
    LpRig rig;
    rig.lp.set_input_state(true);
    auto s = rig.trace(lp_prefs("Ctrl+Alt"), Foreground::Own, 900, still_press(c.up));
    EXPECT_EQ(s->keys, c.keys) << c.up;
  }
}

TEST(LongPress, DriftOfFivePixelsSpoilsThePressEvenWhenItComesBack) {
  struct Case {
    int dx;
    bool fires;
  } cases[] = {{4, true}, {-4, true}, {5, false}, {-5, false}};
  for (const Case& c : cases) {
    LpRig rig;
    rig.lp.set_input_state(true);
    auto s = rig.trace(lp_prefs("Ctrl"), Foreground::Own, 900, [&](int ms) {
      int x = (ms >= 200 && ms < 300) ? 50 + c.dx : 50;  // moves, then comes back
      return at(x, 50, ms >= 100 && ms < 800);
    });
    EXPECT_EQ(!s->keys.empty(), c.fires) << c.dx;
  }
}

TEST(LongPress, OnceFiredMovingAwayKeepsTheChordDownUntilTheButtonComesUp) {
  LpRig rig;
  rig.lp.set_input_state(true);
  auto s = rig.trace(lp_prefs("Ctrl"), Foreground::Own, 1200, [](int ms) {
    return at(ms < 700 ? 50 : 900, 50, ms >= 100 && ms < 1000);
  });
  EXPECT_EQ(s->keys, (V{"600 +17", "1000 -17"}));
}

TEST(LongPress, NothingCountsAsATextFieldWhileTheChordIsRecorded) {
  for (Foreground fg : {Foreground::Own, Foreground::Other}) {
    LpRig rig;
    rig.lp.set_input_state(true);
    rig.lp.set_capture(true);
    auto s = rig.trace(lp_prefs("Ctrl"), fg, 900, [&](int ms) {
      rig.flags.result.store(true);  // even a sampler saying yes
      return at(50, 50, ms >= 100);
    });
    EXPECT_TRUE(s->keys.empty());
    EXPECT_FALSE(rig.flags.query.load());
  }
}

TEST(LongPress, OtherProgramsAskTheSamplerAndAFreshQueryClearsAnOldAnswer) {
  // The sampler's answer: true (an edit box) or false (a button); an old
  // true left over from before must not count.
  for (bool edit_box : {true, false}) {
    LpRig rig;
    rig.flags.result.store(true);  // stale
    std::vector<bool> seen_result_at_raise;
    bool was_raised = false;
    auto s = rig.trace(lp_prefs("Ctrl+Alt"), Foreground::Other, 900, [&](int ms) {
      bool raised = rig.flags.query.load();
      if (raised && !was_raised) seen_result_at_raise.push_back(rig.flags.result.load());
      was_raised = raised;
      if (raised) rig.flags.result.store(edit_box);  // the sampler answers between passes
      return at(50, 50, ms >= 100 && ms < 700);
    });
    EXPECT_EQ(seen_result_at_raise, (std::vector<bool>{false})) << "cleared when raised";
    EXPECT_EQ(s->keys, (edit_box ? V{"600 +17", "600 +18", "700 -18", "700 -17"} : V{}));
    EXPECT_FALSE(rig.flags.query.load()) << "lowered once the button is up";
  }
}

TEST(LongPress, TheTextFieldGoingAwayReleasesAndComingBackPressesAtOnce) {
  LpRig rig;
  rig.lp.set_input_state(true);
  auto s = rig.trace(lp_prefs("Ctrl"), Foreground::Own, 1200, [&](int ms) {
    rig.lp.set_input_state(!(ms >= 700 && ms < 800));
    return at(50, 50, ms >= 100 && ms < 1000);
  });
  EXPECT_EQ(s->keys, (V{"600 +17", "700 -17", "800 +17", "1000 -17"}));
}

TEST(LongPress, EveryWayOutReleasesTheKeysAsTheyWerePressed) {
  // Stop while held: keys up before the acknowledgement.
  {
    LpRig rig;
    rig.lp.set_input_state(true);
    auto s = rig.trace(lp_prefs("Ctrl+Alt"), Foreground::Own, 700, still_press(2000));
    EXPECT_EQ(s->keys, (V{"600 +17", "600 +18", "700 -18", "700 -17"}));
    EXPECT_EQ(s->stopped_at_key, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(rig.ended);
  }
  // Switched off while held (after a change of chord): the pressed keys go
  // up. Switched off, the poller no longer looks at the pointer, so the
  // stop comes from outside.
  {
    LpRig rig;
    rig.lp.set_input_state(true);
    std::atomic<bool> off{false};
    std::thread stopper([&] {
      while (!off.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rig.poller.request_stop();
    });
    auto s = rig.trace(lp_prefs("Ctrl+Alt"), Foreground::Own, 1000000, [&](int ms) {
      if (ms == 660) rig.lp.apply_prefs(lp_prefs("Shift+Win"));
      if (ms == 700) {
        rig.lp.apply_prefs(lp_prefs("off"));
        off.store(true);
      }
      return at(50, 50, ms >= 100);
    });
    stopper.join();
    EXPECT_EQ(s->keys, (V{"600 +17", "600 +18", "720 -18", "720 -17"}));
  }
  // The thread ends abnormally.
  {
    LpRig rig;
    rig.lp.set_input_state(true);
    auto s = rig.trace(lp_prefs("Ctrl+Alt"), Foreground::Own, 1000, [](int ms) {
      if (ms >= 640) throw std::runtime_error("display gone");
      return at(50, 50, ms >= 100);
    });
    EXPECT_EQ(s->keys, (V{"600 +17", "600 +18", "640 -18", "640 -17"}));
  }
}

TEST(LongPressQuiet, ThePollerWaitsForAButtonOnlyWhileItIsUp) {
  struct Case {
    const char* name;
    std::string chord;
    int end;
    TraceSession::Script script;
    V waits;
    V keys;
  } cases[] = {
      {"up, held past the threshold, up again", "Ctrl+Alt", 800, still_press(700),
       {"20 buttons", "40 buttons", "60 buttons", "80 buttons", "700 buttons", "720 buttons", "740 buttons",
        "760 buttons", "780 buttons"},
       {"600 +17", "600 +18", "700 -18", "700 -17"}},
      {"the pointer unreadable", "Ctrl+Alt", 100, [](int) { return std::optional<platform::PointerState>{}; }, {}, {}},
      {"switched off", "off", 60, still_press(700), {"20 none", "40 none", "60 none"}, {}},
  };
  for (const Case& c : cases) {
    LpRig rig;
    rig.lp.set_input_state(true);
    auto s = rig.trace(lp_prefs(c.chord), Foreground::Own, c.end, c.script);
    EXPECT_EQ(s->waits, c.waits) << c.name;
    EXPECT_EQ(s->keys, c.keys) << c.name;
  }
}

TEST(LongPressQuiet, ASaveAndTheStopWakeAWaitingPoller) {
  set_log_sink([](std::string_view) {});
  testing::WaitingSession session(at(50, 50));
  testing::WaitingDevice dev(session);
  LongPress lp(LongPressDeps{&dev, nullptr, nullptr});
  lp.start(lp_prefs("off"));
  ASSERT_TRUE(session.until_waiting());
  EXPECT_EQ(session.looks(), 0);
  lp.apply_prefs(lp_prefs("Ctrl+Alt"));  // switched on: the button is looked at without a click
  EXPECT_TRUE(session.until_looks(1));
  ASSERT_TRUE(session.until_waiting());  // the button is up
  EXPECT_TRUE(lp.stop_and_wait());
  set_log_sink(nullptr);
}

TEST(LongPress, ConfigAndLogLine) {
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view l) { logs.emplace_back(l); });
  FakeClock clock;
  LongPress lp(LongPressDeps{nullptr, &clock, nullptr});
  lp.apply_prefs(lp_prefs("ctrl+win", 800));
  lp.apply_prefs(lp_prefs("off", 500));
  set_log_sink(nullptr);
  EXPECT_EQ(logs, (V{"[longpress] 长按左键：开，阈值 800 ms", "[longpress] 长按左键：关，阈值 500 ms"}));
  EXPECT_FALSE(lp.config().on);
}

}  // namespace
}  // namespace tavix::keys

#include "keys/edge_hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.h"
#include "platform/fake_keys.h"
#include "support/fake_clock.h"
#include "trace_session.h"

namespace tavix::keys {
namespace {

using testing::at;
using testing::FakeClock;
using testing::TraceSession;
using V = std::vector<std::string>;

// Two monitors side by side: 0..1920 and 1920..3840.
std::vector<platform::MonitorSnap> two_monitors() {
  platform::MonitorSnap a, b;
  a.rect = {0, 0, 1920, 1080};
  b.rect = {1920, 0, 3840, 1080};
  return {a, b};
}

AppPrefs edge_prefs(std::string left, std::string right, std::string trigger = "dwell", uint32_t dwell = 2000) {
  AppPrefs p;
  p.edgeHotkeyLeft = std::move(left);
  p.edgeHotkeyRight = std::move(right);
  p.edgeHotkeyTrigger = std::move(trigger);
  p.edgeHotkeyDwellMs = dwell;
  return p;
}

struct EdgeRig {
  FakeClock clock;
  EdgeHotkeys edge{EdgeDeps{nullptr, two_monitors, &clock}};
  platform::LoopThread poller;
  bool ended = false;  // the poller's body returned
  std::vector<std::string> logs;
  EdgeRig() {
    set_log_sink([this](std::string_view l) { logs.emplace_back(l); });
  }
  ~EdgeRig() { set_log_sink(nullptr); }
  // Runs the poller on its loop thread until end_ms of fake time.
  std::unique_ptr<TraceSession> trace(const AppPrefs& p, int end_ms, TraceSession::Script script) {
    edge.apply_prefs(p);
    auto s = std::make_unique<TraceSession>(clock, poller, end_ms, std::move(script));
    run(*s);
    return s;
  }
  void run(TraceSession& s) {
    ended = testing::run_poller(poller, [&](const platform::StopToken& stop) { edge.run(s, stop); });
  }
};

TEST(EdgeZone, OnlyTheMonitorsOwnBandsCount) {
  struct Case {
    int x, y;
    std::optional<Side> zone;
  } cases[] = {
      {0, 500, Side::Left},       {4, 500, Side::Left},     {5, 500, std::nullopt},
      {1915, 500, Side::Right},   {1919, 500, Side::Right}, {1914, 500, std::nullopt},
      {1920, 500, Side::Left},    {1924, 500, Side::Left},  // the right monitor's own left edge
      {3839, 0, Side::Right},     {0, 1080, std::nullopt},  // below the monitor (the nearest is above)
  };
  for (const Case& c : cases) EXPECT_EQ(edge_zone(two_monitors(), c.x, c.y), c.zone) << c.x << "," << c.y;
  EXPECT_EQ(edge_zone({}, 0, 0), std::nullopt);
}

TEST(EdgeConfig, TriggerAndSidesFromThePreferences) {
  struct Case {
    std::string trigger;
    bool wheel;
  } cases[] = {{"wheel", true}, {" WHEEL ", true}, {"Wheel\t", true}, {"dwell", false}, {"wheels", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(edge_config_from(edge_prefs("off", "off", c.trigger)).wheel, c.wheel) << c.trigger;

  EdgeConfig c = edge_config_from(edge_prefs("Ctrl+Alt", "nonsense"));
  EXPECT_TRUE(c.left.on);
  EXPECT_EQ(c.left.keys, (hotkey::ChordKeys{{17, 18}, 2}));
  EXPECT_FALSE(c.right.on);
}

TEST(EdgeDwell, TheChordGoesDownAfterTheDwellAndUpWhenThePointerLeaves) {
  // The pointer is at the left edge from the first pass (t = 20) until
  // `leave`, then in the middle of the screen.
  struct Case {
    int leave;
    V keys;
  } cases[] = {
      {1920, {}},                                          // 1.9 s: nothing
      {2020, {}},                                          // left just before the dwell is reached
      {2100, {"2020 +17", "2020 +18", "2100 -18", "2100 -17"}},  // 2 s: down at the first pass at or after it
  };
  for (const Case& c : cases) {
    EdgeRig rig;
    auto s = rig.trace(edge_prefs("Ctrl+Alt", "off"), 2400, [&](int ms) { return ms < c.leave ? at(0, 500) : at(900, 500); });
    EXPECT_EQ(s->keys, c.keys) << "leave at " << c.leave;
  }
}

TEST(EdgeDwell, CrossingToTheOtherSideReleasesAndStartsItsOwnDwell) {
  EdgeRig rig;
  // Left band of the left monitor, then straight into its right band at 2500.
  auto s = rig.trace(edge_prefs("Ctrl+Alt", "Shift+Win", "dwell", 500), 3200,
                     [](int ms) { return ms < 700 ? at(2, 10) : at(1917, 10); });
  EXPECT_EQ(s->keys, (V{"520 +17", "520 +18", "700 -18", "700 -17", "1200 +16", "1200 +91", "3200 -91", "3200 -16"}));
}

TEST(EdgeDwell, OnTheRightMonitorItsOwnLeftEdgeIsTheLeftBand) {
  EdgeRig rig;
  auto s = rig.trace(edge_prefs("Ctrl+Alt", "off", "dwell", 200), 300, [](int) { return at(1921, 700); });
  EXPECT_EQ(s->keys, (V{"220 +17", "220 +18", "300 -18", "300 -17"}));
}

TEST(EdgeDwell, NoWindowInFrontOrNoPointerIsNoZone) {
  EdgeRig rig;
  rig.edge.apply_prefs(edge_prefs("Ctrl+Alt", "off", "dwell", 200));
  TraceSession s(rig.clock, rig.poller, 1000, [](int ms) -> std::optional<platform::PointerState> {
    if (ms >= 600) return std::nullopt;  // the pointer cannot be read
    return at(0, 10);
  });
  s.fg = platform::Foreground::Own;
  rig.run(s);
  EXPECT_EQ(s.keys, (V{"220 +17", "220 +18", "600 -18", "600 -17"}));

  EdgeRig none;
  none.edge.apply_prefs(edge_prefs("Ctrl+Alt", "off", "dwell", 200));
  TraceSession n(none.clock, none.poller, 1000, [](int) { return at(0, 10); });
  n.fg = platform::Foreground::None;
  none.run(n);
  EXPECT_TRUE(n.keys.empty());
}

TEST(EdgeHeld, EveryWayOutReleasesTheKeysAsTheyWerePressed) {
  // Stop while held: the keys go up before the acknowledgement.
  {
    EdgeRig rig;
    auto s = rig.trace(edge_prefs("Ctrl+Alt", "off", "dwell", 200), 500, [](int) { return at(0, 10); });
    EXPECT_EQ(s->keys, (V{"220 +17", "220 +18", "500 -18", "500 -17"}));
    EXPECT_EQ(s->stopped_at_key, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(rig.ended);
  }
  // The side switched off while held, after the chord was changed: the
  // keys pressed are the ones released. With both sides off the poller no
  // longer looks at the pointer, so the stop comes from outside.
  {
    EdgeRig rig;
    std::atomic<bool> off{false};
    std::thread stopper([&] {
      while (!off.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rig.poller.request_stop();
    });
    auto s = rig.trace(edge_prefs("Ctrl+Alt", "off", "dwell", 200), 1000000, [&](int ms) {
      if (ms == 400) rig.edge.apply_prefs(edge_prefs("Ctrl+Shift+K", "off", "dwell", 200));
      if (ms == 600) {
        rig.edge.apply_prefs(edge_prefs("off", "off", "dwell", 200));
        off.store(true);
      }
      return at(0, 10);
    });
    stopper.join();
    EXPECT_EQ(s->keys, (V{"220 +17", "220 +18", "620 -18", "620 -17"}));
  }
  // The thread ends abnormally.
  {
    EdgeRig rig;
    auto s = rig.trace(edge_prefs("Ctrl+Alt", "off", "dwell", 200), 800, [](int ms) {
      if (ms >= 300) throw std::runtime_error("display gone");
      return at(0, 10);
    });
    EXPECT_EQ(s->keys, (V{"220 +17", "220 +18", "300 -18", "300 -17"}));
    EXPECT_TRUE(rig.ended);
  }
}

TEST(EdgeWheel, NotchesAccumulateAtTheEdgeWhileThePollerRuns) {
  // Each row: the deltas sent at the right edge and which were swallowed.
  struct Case {
    const char* name;
    std::vector<int> deltas;
    std::vector<bool> swallowed;
  } cases[] = {
      {"one notch", {-120}, {true}},
      {"touchpad", {-40, -40, -40}, {false, false, true}},
      {"opposite sign starts over", {-80, 40, 80}, {false, false, true}},
      {"clamped", {-100, -100000}, {false, true}},
      {"wheel-up first", {120}, {true}},
      {"zero", {0}, {false}},
  };
  for (const Case& c : cases) {
    EdgeRig rig;
    std::vector<bool> got;
    rig.trace(edge_prefs("off", "Ctrl+Alt", "wheel"), 100, [&](int ms) {
      if (ms == 20)
        for (int d : c.deltas) got.push_back(rig.edge.wheel(1919, 10, d));
      return at(900, 10);
    });
    EXPECT_EQ(got, c.swallowed) << c.name;
  }
}

TEST(EdgeWheel, PassesThroughAwayFromAnOnSideOrWhenNotWheel) {
  EdgeRig rig;
  std::vector<bool> got;
  rig.trace(edge_prefs("off", "Ctrl+Alt", "wheel"), 60, [&](int ms) {
    if (ms == 20) got = {rig.edge.wheel(900, 10, -120), rig.edge.wheel(0, 10, -120), rig.edge.wheel(1919, 2000, -120)};
    return at(900, 10);
  });
  EXPECT_EQ(got, (std::vector<bool>{false, false, false}));

  EdgeRig dwell;
  bool swallowed = true;
  dwell.trace(edge_prefs("off", "Ctrl+Alt", "dwell"), 60, [&](int ms) {
    if (ms == 20) swallowed = dwell.edge.wheel(1919, 10, -120);
    return at(900, 10);
  });
  EXPECT_FALSE(swallowed);
}

TEST(EdgeWheel, DownPressesUpReleasesAndLeavingReleases) {
  EdgeRig rig;
  auto s = rig.trace(edge_prefs("Ctrl", "Ctrl+Alt", "wheel"), 400, [&](int ms) {
    if (ms == 40) rig.edge.wheel(1919, 10, 120);   // up first: swallowed, nothing held
    if (ms == 60) rig.edge.wheel(1919, 10, -120);  // down: press right
    if (ms == 100) rig.edge.wheel(1919, 10, 120);  // up: release
    if (ms == 200) rig.edge.wheel(1919, 10, -120);
    return ms < 300 ? at(1919, 10) : at(900, 10);  // leaves at 300 without a wheel-up
  });
  EXPECT_EQ(s->keys, (V{"80 +17", "80 +18", "120 -18", "120 -17", "220 +17", "220 +18", "300 -18", "300 -17"}));
}

TEST(EdgeWheel, FlagsAreOffWhileNoPollerRuns) {
  platform::FakeInputDevice dev;
  dev.fail_open("cannot open display");
  EdgeHotkeys edge(EdgeDeps{&dev, two_monitors, nullptr});
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view l) { logs.emplace_back(l); });
  edge.start(edge_prefs("off", "Ctrl+Alt", "wheel"));
  for (int i = 0; i < 200 && edge.poller_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  edge.apply_prefs(edge_prefs("off", "Ctrl+Alt", "wheel"));  // a later save
  set_log_sink(nullptr);
  EXPECT_FALSE(edge.wheel_flag());
  EXPECT_FALSE(edge.wheel(1919, 10, -120));
}

TEST(EdgeQuiet, ThePollerWaitsForThePointerOnlyWhileNothingCanBegin) {
  using platform::Foreground;
  struct Case {
    const char* name;
    AppPrefs prefs;
    Foreground fg;
    int end;
    TraceSession::Script script;
    V waits;
    V keys;
  } cases[] = {
      {"away, a dwell and a hold, away again", edge_prefs("Ctrl+Alt", "off", "dwell", 200), Foreground::Other, 600,
       [](int ms) { return ms >= 100 && ms < 500 ? at(0, 10) : at(900, 10); },
       {"20 motion", "40 motion", "60 motion", "80 motion", "500 motion", "520 motion", "540 motion", "560 motion",
        "580 motion"},
       {"300 +17", "300 +18", "500 -18", "500 -17"}},
      {"wheel trigger away from the bands", edge_prefs("Ctrl+Alt", "off", "wheel"), Foreground::Other, 60,
       [](int) { return at(900, 10); }, {"20 motion", "40 motion"}, {}},
      {"wheel trigger resting in a band", edge_prefs("Ctrl+Alt", "off", "wheel"), Foreground::Other, 100,
       [](int) { return at(0, 10); }, {}, {}},
      {"in a band with no window in front", edge_prefs("Ctrl+Alt", "off", "dwell", 200), Foreground::None, 100,
       [](int) { return at(0, 10); }, {}, {}},
      {"the pointer unreadable", edge_prefs("Ctrl+Alt", "off", "dwell", 200), Foreground::Other, 100,
       [](int) { return std::optional<platform::PointerState>{}; }, {}, {}},
      {"both sides off", edge_prefs("off", "off"), Foreground::Other, 60, [](int) { return at(0, 10); },
       {"20 none", "40 none", "60 none"}, {}},
  };
  for (const Case& c : cases) {
    EdgeRig rig;
    rig.edge.apply_prefs(c.prefs);
    TraceSession s(rig.clock, rig.poller, c.end, c.script);
    s.fg = c.fg;
    rig.run(s);
    EXPECT_EQ(s.waits, c.waits) << c.name;
    EXPECT_EQ(s.keys, c.keys) << c.name;
  }
}

TEST(EdgeQuiet, ASaveAndTheStopWakeAWaitingPoller) {
  set_log_sink([](std::string_view) {});
  testing::WaitingSession session(at(0, 10));
  testing::WaitingDevice dev(session);
  EdgeHotkeys edge(EdgeDeps{&dev, two_monitors, nullptr});
  edge.start(edge_prefs("off", "off"));
  ASSERT_TRUE(session.until_waiting());
  EXPECT_EQ(session.looks(), 0);
  // A side switched on under the resting pointer is looked at without the
  // pointer moving.
  edge.apply_prefs(edge_prefs("Ctrl+Alt", "off", "dwell", 200));
  EXPECT_TRUE(session.until_looks(1));
  edge.apply_prefs(edge_prefs("off", "off"));
  ASSERT_TRUE(session.until_waiting());
  EXPECT_TRUE(edge.stop_and_wait());
  EXPECT_FALSE(edge.poller_running());
  set_log_sink(nullptr);
}

TEST(EdgeApply, LogLinesSayWhatIsOn) {
  EdgeRig rig;
  rig.edge.apply_prefs(edge_prefs("Ctrl+Win", "off", "wheel", 700));
  EXPECT_EQ(rig.logs, (V{"[edgekey] 边缘按键：左 开，右 关，触发 滚轮，停留 700 ms",
                         "[edgekey] 左边缘的 Ctrl+Win 里两个键系统只会留下一个：再加一个主键（比如 Ctrl+Win+K）才可靠"}));
}

}  // namespace
}  // namespace tavix::keys

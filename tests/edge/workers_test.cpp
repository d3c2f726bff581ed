/*
 * Checks the volume worker, the brightness worker and the monitor probe against fake audio and DDC
 * ports. A test adds to a pending wheel sum in ScrollState and calls on_wake() itself, so
 * everything runs on one thread and in fake time. The worker takes whole steps out of the sum,
 * leaves the remainder for the next wake, writes the new value and reports a percentage through
 * its callback. ScrollState also carries failure marks from one wake to the next, which is why
 * several tests set or clear them between notches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "edge/brightness.h"
#include "edge/volume.h"
#include "fakes.h"
#include "support/fake_clock.h"

namespace tavix::edge {
namespace {

using testing::FakeAudioPort;
using testing::FakeDdcBus;
using tavix::testing::FakeClock;
using namespace std::chrono_literals;

// A monitor's DDC state is looked up by its rectangle, so the tests use this same value to
// publish, mark and query it.
const Rect kA{0, 0, 2560, 1440};

// Declare it before the rig, so that it is destroyed after it and still catches whatever the
// worker logs.
struct Logs {
  std::vector<std::string> lines;
  Logs() {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Logs() { set_log_sink(nullptr); }
};

struct VolumeRig {
  ScrollState st;
  FakeAudioPort port;
  FakeClock clock;
  std::vector<std::int32_t> shown;
  // Comes after the state, port and clock it is given, since members are built in the order they
  // are declared.
  VolumeWorker w{st, port, clock, [this](std::int32_t v) { shown.push_back(v); }};
  void notch(std::int32_t d) {
    st.pending_volume += d;
    w.on_wake();
  }
  // Adding 0.5 rounds to the nearest point; a stored 0.52 that is slightly low in binary would
  // otherwise be cut to 51.
  int level() const { return static_cast<int>(port.sink.level * 100 + 0.5); }
};

// Sixty wheel units make one point and one wake moves at most 20. So 1259 gives 20 points and
// leaves 59, while 6000 would be 100 points, moves 20 and drops the rest. Negative sums mirror
// this: -1250 moves down 20 and leaves -50.
TEST(EdgeVolume, StepsFromTheWheelSum) {
  struct Case {
    double start;
    std::int32_t delta;
    int want;
    std::int32_t pending;
  } cases[] = {
      {0.50, 120, 52, 0},     {0.50, 60, 51, 0},       {0.50, 59, 50, 59},    {0.50, -120, 48, 0},
      {0.50, 1200, 70, 0},    {0.50, 1259, 70, 59},    {0.50, 6000, 70, 0},   {0.50, -1250, 30, -50},
      {0.99, 120, 100, 0},    {0.01, -120, 0, 0},      {0.504, 120, 52, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.delta));
    VolumeRig r;
    r.port.sink.level = c.start;
    r.notch(c.delta);
    EXPECT_EQ(r.level(), c.want);
    EXPECT_EQ(r.st.pending_volume.load(), c.pending);
  }
}

TEST(EdgeVolume, PendingRemaindersAddUp) {
  VolumeRig r;
  r.notch(59);
  EXPECT_TRUE(r.shown.empty());
  EXPECT_EQ(r.port.sink.opens, 0);  // below a step the server is not asked
  // 59 + 1 = 60, exactly one point, so the volume goes from 50 to 51.
  r.notch(1);
  EXPECT_EQ(r.level(), 51);
  EXPECT_EQ(r.shown, std::vector<std::int32_t>{51});
}

TEST(EdgeVolume, UpUnmutesAtTheTopDownNeverDoes) {
  VolumeRig r;
  r.port.sink.level = 1.0;
  r.port.sink.muted = true;
  r.notch(-120);
  EXPECT_TRUE(r.port.sink.muted);
  // Back to the top, where an upward notch cannot change the level; it must still lift the mute
  // and show 100.
  r.port.sink.level = 1.0;
  r.notch(120);
  EXPECT_FALSE(r.port.sink.muted);
  EXPECT_EQ(r.level(), 100);
  EXPECT_EQ(r.shown.back(), 100);
}

TEST(EdgeVolume, DeviceReusedFor2sThenObtainedAgain) {
  VolumeRig r;
  r.notch(120);
  r.clock.sleep_for(1999ms);
  r.notch(120);
  EXPECT_EQ(r.port.sink.opens, 1);
  // Now 2000 ms after the device was opened. Its age counts from the opening, not from the last
  // use, or the notch at 1999 ms would have kept it.
  r.clock.sleep_for(1ms);
  r.notch(120);
  EXPECT_EQ(r.port.sink.opens, 2);
}

TEST(EdgeVolume, FailuresAndTheRetryAfterAServerRestart) {
  using Stage = AudioOpenError::Stage;
  // The stage at which opening failed decides the wording; the server's own error text is appended
  // unchanged.
  struct Case {
    Stage stage;
    std::string line;
  } cases[] = {
      {Stage::Connect, "[edge] 音量：MMDeviceEnumerator 起不来：Connection refused"},
      {Stage::DefaultSink, "[edge] 音量：没有默认放音设备：Connection refused"},
      {Stage::Volume, "[edge] 音量：拿不到音量接口：Connection refused"},
  };
  for (const auto& c : cases) {
    Logs logs;
    VolumeRig r;
    r.port.fail = AudioOpenError{c.stage, "Connection refused"};
    r.notch(120);
    EXPECT_TRUE(r.st.volume_unavailable.load());
    ASSERT_EQ(logs.lines.size(), 1U);
    EXPECT_EQ(logs.lines[0], c.line + "");
    // The server is back; the hook's retry request (with no delta) reconnects.
    r.port.fail.reset();
    // The sum is zero here, so the flag alone makes the worker open the device again.
    r.st.volume_retry = true;
    r.w.on_wake();
    EXPECT_FALSE(r.st.volume_unavailable.load());
    // The notch that met the dead server was used up, so reconnecting does not apply it late.
    EXPECT_EQ(r.level(), 50);
  }
}

TEST(EdgeVolume, ReadOrWriteFailureDropsTheDevice) {
  Logs logs;
  VolumeRig r;
  r.port.sink.fail_read = true;
  r.notch(120);
  r.port.sink.fail_read = false;
  r.port.sink.fail_write = true;
  r.notch(120);
  r.port.sink.fail_write = false;
  r.notch(120);
  // No time passes between the notches, so it is the failures, not the device's age, that cause
  // the second and third openings.
  EXPECT_EQ(r.port.sink.opens, 3);
  EXPECT_EQ(r.level(), 52);  // the failed notches' delta is lost
  ASSERT_EQ(logs.lines.size(), 2U);
  EXPECT_EQ(logs.lines[0], "[edge] 读音量失败：read refused");
  EXPECT_EQ(logs.lines[1], "[edge] 写音量失败");
}

// Halves round up, so 50.5 becomes 51; NaN gives 0, and a value too large for 32 bits stops at the
// largest one.
TEST(EdgeVolume, PercentRoundsAndSaturates) {
  EXPECT_EQ(percent_of(0.505), 51);
  EXPECT_EQ(percent_of(std::nan("")), 0);
  EXPECT_EQ(percent_of(1e12), 2147483647);
}

struct BriRig {
  ScrollState st;
  FakeDdcBus bus;
  FakeClock clock;
  std::vector<std::int32_t> shown;
  BrightnessWorker w{st, bus, clock, [] { return std::vector<NamedMonitor>{{kA, "DP-1", true}}; },
                     [this](std::int32_t v) { shown.push_back(v); }};
  BriRig() {
    Rect m[] = {kA};
    st.publish_monitors(m);
    // Bus 7 is matched to the monitor by connector: the DRM name is card0- followed by the
    // monitor's name, DP-1.
    bus.displays[7] = {"card0-DP-1"};
    (void)st.slot_state(kA, 0);
  }
  void notch(std::int32_t d) {
    st.pending_brightness += d;
    w.on_wake();
  }
  std::uint32_t current() { return bus.displays[7].current; }
};

// 120 / 24 = 5, so 50 becomes 55. 500 gives the full 20 units and leaves 20 pending, while -6000
// would be 250 units, moves 20 and leaves nothing.
TEST(EdgeBrightness, TwentyFourPerUnitAtMostTwentyRemainderKept) {
  struct Case {
    std::int32_t delta;
    std::uint32_t want;
    std::int32_t pending;
  } cases[] = {{120, 55, 0}, {23, 50, 23}, {24, 51, 0}, {-120, 45, 0}, {480, 70, 0}, {500, 70, 20}, {-6000, 30, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delta);
    BriRig r;
    r.notch(c.delta);
    EXPECT_EQ(r.current(), c.want);
    EXPECT_EQ(r.st.pending_brightness.load(), c.pending);
  }
}

TEST(EdgeBrightness, WritesSpacedAndSettled) {
  BriRig r;
  r.notch(120);  // the first write need not wait; the read-back settles 120 ms
  r.notch(120);  // the settle already covered the 60 ms spacing
  EXPECT_EQ(r.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{120ms, 120ms}));
  // A write that failed leaves no settle: the next one waits out the 60 ms.
  r.bus.displays[7].fails_write = true;
  r.notch(120);
  r.bus.displays[7].fails_write = false;
  // The failed write marked the monitor unavailable; without this the next notch would not reach
  // it and no wait would be recorded.
  r.st.set_ddc_state(kA, DdcState::Usable);
  r.notch(120);
  EXPECT_EQ(r.clock.sleeps(), (std::vector<std::chrono::nanoseconds>{120ms, 120ms, 60ms, 120ms}));
  // The failed notch shows nothing and its 5 units are lost, so the last value is 60 + 5.
  EXPECT_EQ(r.shown, (std::vector<std::int32_t>{55, 60, 65}));
}

TEST(EdgeBrightness, TwoNoEffectWritesMakeItReadOnlyAnEndOfRangeDoesNot) {
  Logs logs;
  BriRig r;
  r.bus.displays[7].current = 100;
  // Already at the maximum of 100, so an unchanged read-back is the expected result and does not
  // count against the monitor.
  r.notch(120);  // at the top already: not a no-effect write
  r.notch(120);
  EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Usable);
  EXPECT_EQ(r.shown, (std::vector<std::int32_t>{100, 100}));
  r.bus.displays[7].current = 50;
  r.bus.displays[7].ignores_writes = true;
  r.notch(120);
  // The card shows the 50 that was read back, not the 55 that was asked for.
  EXPECT_EQ(r.shown.back(), 50);
  EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Usable);
  r.notch(120);
  EXPECT_EQ(r.shown.size(), 3U);  // nothing shown for the second
  EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::ReadOnly);
  EXPECT_EQ(logs.lines.back(), "[edge] 亮度 (0, 0, 2560, 1440) 收下写但不动（回读仍是 50，2 次），标为写不动");
  auto writes = r.bus.writes.size();
  r.notch(120);  // read-only: left alone
  EXPECT_EQ(r.bus.writes.size(), writes);
}

TEST(EdgeBrightness, FailuresMarkTheMonitorUnavailable) {
  {
    Logs logs;
    BriRig r;
    // With no display on the bus, the first notch already fails at the probe.
    r.bus.displays.clear();
    r.notch(120);
    EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Unavailable);
    EXPECT_EQ(logs.lines.back(), "[edge] 亮度 (0, 0, 2560, 1440) 不可用：这块屏没有响应 DDC/CI");
  }
  {
    Logs logs;
    BriRig r;
    r.notch(120);
    EXPECT_EQ(logs.lines[0], "[edge] 亮度 (0, 0, 2560, 1440)「DELL U2720Q」可用，0..100，当前 50");
    r.bus.displays[7].fails_write = true;
    r.notch(120);
    EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Unavailable);
    EXPECT_EQ(logs.lines.back(), "[edge] 写亮度失败，(0, 0, 2560, 1440) 标为不可用");
    // A failed monitor also loses its table entry, so the worker keeps no bus or range for it.
    EXPECT_EQ(r.w.table_size(), 0U);
  }
  {
    BriRig r;
    r.notch(120);
    // Reading fails only after one good notch, so this covers a monitor that stops answering while
    // in use.
    r.bus.displays[7].fails_read = true;
    r.notch(120);
    EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Unavailable);
    EXPECT_EQ(r.w.table_size(), 0U);
  }
}

// The wheel sum is zero, so the request reads the monitor and clears its mark but neither writes
// nor shows anything.
TEST(EdgeBrightness, AProbeOnlyMakesTheMonitorUsableAgain) {
  BriRig r;
  r.st.set_ddc_state(kA, DdcState::Unavailable);
  r.st.probe_request = true;
  r.w.on_wake();
  EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Usable);
  EXPECT_TRUE(r.bus.writes.empty());
  EXPECT_TRUE(r.shown.empty());
}

TEST(EdgeBrightness, ReadBrightnessErrors) {
  FakeDdcBus bus;
  bus.detect_error = "ddcutil: not found";
  EXPECT_EQ(read_brightness(bus, "DP-1").error(), "取物理显示器数量失败：ddcutil: not found");
  bus.detect_error.reset();
  bus.displays[3] = {"card0-HDMI-A-1"};
  EXPECT_EQ(read_brightness(bus, "DP-1").error(), "这块屏没有响应 DDC/CI");
  // A-1 is the tail of card0-HDMI-A-1 but not the whole connector name, so it must not match.
  EXPECT_EQ(read_brightness(bus, "A-1").error(), "这块屏没有响应 DDC/CI");
  bus.displays[3].fails_read = true;
  EXPECT_EQ(read_brightness(bus, "HDMI-A-1").error(), "DDC/CI 无响应");
  bus.displays[3].fails_read = false;
  // A maximum of zero leaves no range to work in and is refused although the read itself
  // succeeded.
  bus.displays[3].maximum = 0;
  EXPECT_EQ(read_brightness(bus, "HDMI-A-1").error(), "亮度范围无效");
  bus.displays[3].maximum = 80;
  auto ok = read_brightness(bus, "HDMI-A-1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bus, 3);
  EXPECT_EQ(ok->maximum, 80U);
}

TEST(EdgeStatus, ProbeRows) {
  ScrollState st;
  FakeDdcBus bus;
  EXPECT_TRUE(probe_monitors(st, bus, {}, false).empty());

  // The second field is the model name. This one is blank, so the row falls back to the monitor's
  // size, 2560x1440.
  bus.displays[4] = {"card0-DP-2", "  "};
  bus.displays[5] = {"card0-DP-3"};
  // Sizes come from the edges: c is 5760 - 4480 = 1280 wide and 1024 high. No display on the bus
  // answers for it.
  Rect a{0, 0, 2560, 1440}, b{2560, 0, 4480, 1080}, c{4480, 0, 5760, 1024};
  std::vector<NamedMonitor> mons = {{a, "DP-2", true}, {b, "DP-3", false}, {c, "VGA-1", false}};
  (void)st.slot_state(b, 0);
  // Without a retry this mark outweighs a display that does answer, so the row is not ok and its
  // note gives the reason.
  st.set_ddc_state(b, DdcState::ReadOnly);
  auto rows = probe_monitors(st, bus, mons, false);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].name, "2560x1440");
  EXPECT_TRUE(rows[0].ok && rows[0].primary);
  EXPECT_EQ(rows[1].name, "DELL U2720Q");
  EXPECT_FALSE(rows[1].ok);
  EXPECT_EQ(rows[1].note, "DDC 读得到、写不动（滚轮会放行）。改了显示器或 KVM 之后点「重新探测」");
  EXPECT_EQ(rows[2].name, "1280x1024");
  EXPECT_EQ(rows[2].note, "这块屏没有响应 DDC/CI");
  // Retry: the read-only monitor whose probe succeeds is usable again.
  rows = probe_monitors(st, bus, mons, true);
  EXPECT_TRUE(rows[1].ok);
  EXPECT_EQ(st.ddc_state_of(b), DdcState::Usable);
}

}  // namespace
}  // namespace tavix::edge

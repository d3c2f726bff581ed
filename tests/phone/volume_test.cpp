/*
 * Checks phone volume control at three levels, from plain formatting to a running thread. The
 * VolumeForms tests call the conversions directly. The Endpoint tests drive a VolumeEndpoint on
 * the test's own thread through tick() and handle(), with a fake clock, so open counts and log
 * lines can be checked exactly. The Thread tests start a PhoneVolume and watch it through state(),
 * pushes, log lines and the fake sink; requests sent before its loop runs are dropped, so tests
 * that need them to count wait with eventually() first.
 */
#include "phone/volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_clock.h"
#include "volume_fakes.h"

namespace tavix::phone {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeAudio;
using testing::LogLines;
using testing::Sink;

TEST(VolumeForms, PushAndValueForms) {
  VolumeState s{35, false, true};
  EXPECT_EQ(volume_push_json(s), R"({"level":35,"muted":false,"available":true})");
  EXPECT_EQ(volume_value(s).dump(), R"({"available":true,"level":35,"muted":false})");
  EXPECT_EQ(volume_push_json(VolumeState{}), R"({"level":0,"muted":false,"available":false})");
}

TEST(VolumeForms, LevelOfScalar) {
  // Halves round up, not to even: 0.345 is 34.5 percent and gives 35, and 0.005 gives 1. Values
  // outside 0 to 1 are clamped, and NaN becomes 0.
  struct Row {
    double scalar;
    std::int32_t level;
  } rows[] = {{0.0, 0},   {0.355, 36}, {0.345, 35}, {0.005, 1},  {1.0, 100},
              {1.53, 100}, {-0.2, 0},  {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& r : rows) EXPECT_EQ(volume_level_of(r.scalar), r.level) << r.scalar;
}

TEST(VolumeForms, FailureTextCarriesTheCodeInHex) {
  EXPECT_EQ(volume_failure_text("No such entity", 5), "No such entity (0x00000005)");
  EXPECT_EQ(volume_failure_text("", 0xABCDEF12u), "0xABCDEF12");
}

// The endpoint is what the thread runs on each tick and request; these tests
// drive it with a clock that only moves when told, for the 2 s and 10 s rules.
class Endpoint : public ::testing::Test {
 protected:
  FakeAudio audio;
  tavix::testing::FakeClock clock;
  std::vector<VolumeState> published;
  LogLines log;
  // Declared last because it works on audio, clock and published; members are destroyed in reverse
  // order, so it goes first.
  VolumeEndpoint ep{audio, clock, [this](const VolumeState& s) { published.push_back(s); }};
};

TEST_F(Endpoint, FailureToOpenIsLoggedOncePerEpisodeAndRetriedAfterTenSeconds) {
  audio.with([](Sink& s) {
    s.fail_open = platform::AudioOpenError{platform::AudioOpenError::Stage::DefaultSink, "no default sink", 5};
  });
  ep.tick();
  ASSERT_EQ(published.back(), VolumeState{});
  // Nine steps end 9 s after the failed open, one short of the retry; the next step reaches 10 s
  // and opens again.
  for (int i = 0; i < 9; ++i) {
    clock.sleep_for(1s);
    ep.tick();
  }
  EXPECT_EQ(audio.copy().opens, 1) << "no new attempt within 10 s";
  clock.sleep_for(1s);
  ep.tick();
  EXPECT_EQ(audio.copy().opens, 2);
  // Two failed opens, still one line: the second belongs to the same episode.
  EXPECT_EQ(log.all(), std::vector<std::string>{"[volume] 没有默认放音设备：no default sink (0x00000005)"});

  // The device comes back: the real state, and the episode is over.
  audio.with([](Sink& s) { s.fail_open.reset(); s.level = 0.35; });
  clock.sleep_for(10s);
  ep.tick();
  EXPECT_EQ(published.back(), (VolumeState{35, false, true}));
  // A read failure starts a new episode with one line of its own.
  audio.with([](Sink& s) { s.fail_read = true; });
  clock.sleep_for(2s);
  // The clock stands still over these three ticks, and together they add a single line.
  ep.tick();
  ep.tick();
  ep.tick();
  EXPECT_EQ(published.back(), VolumeState{});
  auto lines = log.all();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[volume] Connection terminated (0x00000009)");
}

TEST_F(Endpoint, EachStageHasItsText) {
  using Stage = platform::AudioOpenError::Stage;
  struct Row {
    Stage stage;
    const char* line;
  } rows[] = {
      {Stage::Connect, "[volume] MMDeviceEnumerator 起不来：Connection refused (0x00000001)"},
      {Stage::DefaultSink, "[volume] 没有默认放音设备：Connection refused (0x00000001)"},
      {Stage::Volume, "[volume] 拿不到音量接口：Connection refused (0x00000001)"},
  };
  for (const auto& r : rows) {
    FakeAudio a;
    a.with([&](Sink& s) { s.fail_open = platform::AudioOpenError{r.stage, "Connection refused", 1}; });
    // Takes the log sink over from the fixture's log for this row, so lines holds this endpoint's
    // output alone.
    LogLines lines;
    VolumeEndpoint e(a, clock, [](const VolumeState&) {});
    e.tick();
    EXPECT_EQ(lines.all(), std::vector<std::string>{r.line});
  }
}

TEST_F(Endpoint, DeviceIsReusedUnderTwoSecondsThenOpenedAgain) {
  ep.tick();
  clock.sleep_for(1900ms);
  ep.tick();
  EXPECT_EQ(audio.copy().opens, 1);
  // Now 1900 + 100 = 2000 ms: a device of exactly two seconds is no longer reused.
  clock.sleep_for(100ms);
  ep.tick();
  EXPECT_EQ(audio.copy().opens, 2);
}

TEST_F(Endpoint, SetsClampUnmuteAndToggle) {
  audio.with([](Sink& s) { s.muted = true; });
  // In a request the first value picks the mute toggle; when it is false, the second is the level
  // to set, in percent.
  ep.handle({false, 0});
  EXPECT_TRUE(audio.copy().muted) << "level 0 keeps the mute";
  ep.handle({false, 40});
  EXPECT_FALSE(audio.copy().muted) << "an audible level unmutes";
  EXPECT_DOUBLE_EQ(audio.copy().level, 0.40);
  ep.handle({true, 0});
  EXPECT_TRUE(audio.copy().muted);
  ep.handle({true, 0});
  EXPECT_FALSE(audio.copy().muted);
  // A mute state that cannot be read: the toggle mutes.
  audio.with([](Sink& s) { s.fail_mute_read = true; });
  ep.handle({true, 0});
  EXPECT_TRUE(audio.copy().muted);
  // Five requests, five lines: the unmute that came with level 40 is not logged separately.
  EXPECT_EQ(log.all(), (std::vector<std::string>{"[volume] 手机：音量 0", "[volume] 手机：音量 40",
                                                  "[volume] 手机：静音 开", "[volume] 手机：静音 关",
                                                  "[volume] 手机：静音 开"}));
}

TEST_F(Endpoint, EveryWriteFailureIsLoggedAndForcesANewDevice) {
  audio.with([](Sink& s) { s.fail_set_level = true; s.fail_set_mute = true; });
  ep.handle({false, 60});
  ep.handle({false, 60});
  ep.handle({true, 0});
  EXPECT_EQ(log.all(), (std::vector<std::string>{"[volume] 手机：写音量 60 失败", "[volume] 手机：写音量 60 失败",
                                                  "[volume] 手机：写静音失败"}));
  // The clock never moves, so reuse under two seconds or a pause after failure would leave opens
  // at 1.
  EXPECT_EQ(audio.copy().opens, 3) << "no reuse of a device a write failed on, and no 10 s pause";
}

// ---- the thread ------------------------------------------------------------

struct Pushes {
  std::mutex mu;
  std::vector<std::string> texts;
  void add(const std::string& t) {
    std::lock_guard lk(mu);
    texts.push_back(t);
  }
  std::vector<std::string> all() {
    std::lock_guard lk(mu);
    return texts;
  }
};

class Thread : public ::testing::Test {
 protected:
  FakeAudio audio;
  Pushes pushes;
  LogLines log;
  // Declared after audio, pushes and log, so it is destroyed before the things its port pointer
  // and push callback refer to.
  std::unique_ptr<PhoneVolume> vol = make(1000ms);
  std::unique_ptr<PhoneVolume> make(std::chrono::milliseconds tick) {
    PhoneVolumeDeps d;
    d.port = &audio;
    d.push = [this](const std::string& t) { pushes.add(t); };
    d.tick = tick;
    return std::make_unique<PhoneVolume>(std::move(d));
  }
};

TEST_F(Thread, RequestsBeforeTheLoopRunsAreDropped) {
  vol->set_level(80);
  vol->toggle_mute();
  EXPECT_EQ(vol->state(), VolumeState{});
  vol->start();
  ASSERT_TRUE(eventually([&] { return vol->state().available; }));
  // 50 is the sink's own 0.5; a queued request would have given 80 and a mute.
  EXPECT_EQ(vol->state(), (VolumeState{50, false, true}));
  EXPECT_EQ(audio.copy().level_writes, 0);
  EXPECT_EQ(audio.copy().mute_writes, 0);
  vol->quit();
  ASSERT_TRUE(eventually([&] { return !vol->running(); }));
  vol->set_level(10);
  EXPECT_EQ(audio.copy().level_writes, 0) << "nor after it ended";
}

TEST_F(Thread, ClampedSetsReachTheSinkAndThePhones) {
  vol->start();
  // Waits for the loop and its first push, so the request is not dropped and the level 50 push
  // comes first.
  ASSERT_TRUE(eventually([&] { return vol->running() && pushes.all().size() == 1; }));
  vol->set_level(150);
  // Waiting after each set keeps the two changes apart, so each gets a push of its own.
  ASSERT_TRUE(eventually([&] { return vol->state().level == 100; }));
  vol->set_level(-5);
  ASSERT_TRUE(eventually([&] { return vol->state().level == 0; }));
  EXPECT_EQ(pushes.all(), (std::vector<std::string>{R"({"level":50,"muted":false,"available":true})",
                                                    R"({"level":100,"muted":false,"available":true})",
                                                    R"({"level":0,"muted":false,"available":true})"}));
}

TEST_F(Thread, TwoSetsGiveTwoLinesAndAtMostTwoPushes) {
  vol->start();
  ASSERT_TRUE(eventually([&] { return vol->running() && pushes.all().size() == 1; }));
  vol->set_level(20);
  vol->set_level(30);
  ASSERT_TRUE(eventually([&] { return log.with_prefix("[volume] 手机：音量").size() == 2; }));
  ASSERT_TRUE(eventually([&] { return vol->state().level == 30; }));
  EXPECT_EQ(log.with_prefix("[volume] 手机：音量"),
            (std::vector<std::string>{"[volume] 手机：音量 20", "[volume] 手机：音量 30"}));
  // The initial push plus one or two: the loop may take both sets before it publishes, but the
  // last push must carry 30.
  EXPECT_LE(pushes.all().size(), 3u);
  EXPECT_EQ(pushes.all().back(), R"({"level":30,"muted":false,"available":true})");
}

TEST_F(Thread, ChangesMadeElsewhereArePushedOnceAndTheSameStateNever) {
  // Replaces the unstarted one-second instance; at 20 ms, about ten ticks fit into each 200 ms
  // pause below.
  vol = make(20ms);
  vol->start();
  ASSERT_TRUE(eventually([&] { return pushes.all().size() == 1; }));
  audio.with([](Sink& s) { s.level = 0.35; });
  ASSERT_TRUE(eventually([&] { return pushes.all().size() == 2; }));
  // Many ticks of the same state later, still two pushes.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pushes.all().size(), 2u);
  EXPECT_EQ(pushes.all()[1], R"({"level":35,"muted":false,"available":true})");
  // The server goes away: one push of "not available", one log line.
  audio.with([](Sink& s) { s.fail_read = true; s.fail_open = platform::AudioOpenError{}; });
  // Both reading and opening fail now, so a fresh open cannot bring the state back, and no second
  // line follows.
  ASSERT_TRUE(eventually([&] { return pushes.all().size() == 3; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pushes.all().size(), 3u);
  EXPECT_EQ(pushes.all()[2], R"({"level":0,"muted":false,"available":false})");
  EXPECT_EQ(log.with_prefix("[volume]").size(), 1u);
}

TEST(ThreadWithoutPort, AnswersNotAvailable) {
  LogLines log;
  PhoneVolume vol(PhoneVolumeDeps{});
  vol.start();
  // Without a port the loop still runs and logs a line, while the state stays at its default.
  ASSERT_TRUE(eventually([&] { return vol.running() && !log.with_prefix("[volume]").empty(); }));
  EXPECT_EQ(vol.state(), VolumeState{});
}

}  // namespace
}  // namespace tavix::phone

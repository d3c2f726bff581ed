/*
 * Feeds a MediaSession scripted player readings and checks what comes out: the JSON it pushes, the
 * redraws it asks for, its log lines and the transport calls. MediaRig joins the session to a fake
 * player bus, a fake clock and a fixed wall time. Most tests edit the fake's players and call
 * refresh() themselves, so one thread does everything and time moves only when the test moves it.
 * The last test runs the session's loop on a second thread and has to wait for it before reading
 * shared data.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/log.h"
#include "edge/media.h"
#include "support/fake_clock.h"

namespace tavix::edge {
namespace {

using tavix::testing::FakeClock;
using namespace std::chrono_literals;

class FakeMpris : public MprisPort {
 public:
  bool bus = true;
  std::optional<std::string> names_error;
  std::map<std::string, PlayerReading> players_;
  std::vector<std::pair<std::string, int>> sent;  // read once the sender is joined
  std::atomic<std::size_t> sent_count{0};         // read while it runs
  int connects = 0;
  Status connect() override {
    // Counted before the bus is checked, so failed attempts count too; the retry test relies on
    // that.
    ++connects;
    if (!bus) return err("Cannot autolaunch D-Bus without X11 $DISPLAY");
    return {};
  }
  Result<std::vector<std::string>> players() override {
    // Lets listing the names fail while connect() still succeeds, which is a separate way of
    // having no session.
    if (names_error) return err(*names_error);
    std::vector<std::string> n;
    for (auto& [k, v] : players_) n.push_back(k);
    // The map hands out aa, zz and the reversal makes it zz, aa, so a session that took the first
    // name without sorting would pick the wrong player.
    std::reverse(n.begin(), n.end());  // the bus's order is not sorted
    return n;
  }
  Result<std::string> status(const std::string& p) override {
    // at() throws for an unknown name, so the session may ask only about names that are still in
    // the map.
    auto& r = players_.at(p);
    if (!r.status) return err("no status");
    return *r.status;
  }
  PlayerReading read(const std::string& p) override { return players_.at(p); }
  Status transport(const std::string& p, int which) override {
    sent.emplace_back(p, which);
    // Raised after the entry is stored, so a count of 3 means three entries are in the vector.
    sent_count.fetch_add(1);
    return {};
  }
};

struct MediaRig {
  FakeMpris mpris;
  FakeClock clock;
  std::vector<std::string> pushes, logs;
  int redraws = 0;
  std::optional<std::string> http_bytes;
  // Declared last because its dependencies point at the members above; it is built after them and
  // destroyed before them. The wall time is constant so that atEpochMs can be compared exactly.
  MediaSession s{MediaDeps{&mpris, &clock, [] { return std::uint64_t{1700000000000}; },
                           [this](const std::string&) { return http_bytes; },
                           [this](const std::string& j) { pushes.push_back(j); }, [this] { ++redraws; }}};
  MediaRig() {
    set_log_sink([this](std::string_view l) { logs.emplace_back(l); });
  }
  // The sink captures this rig, so it has to be gone before the log vector is.
  ~MediaRig() { set_log_sink(nullptr); }
  // The reference points into a std::map and stays good while other players are added, so a test
  // can keep it and change the reading between refreshes.
  PlayerReading& player(const std::string& name, const std::string& status, const std::string& title) {
    auto& r = mpris.players_["org.mpris.MediaPlayer2." + name];
    r.status = status;
    r.title = title;
    return r;
  }
};

// Compared as text, so the field order and the lack of spaces are part of what is checked.
const char* kEmpty =
    R"({"state":0,"title":"","artist":"","album":"","source":"","positionMs":0,"durationMs":0,"atEpochMs":0,"artRev":0})";

// The first refresh pushes even though nothing is playing; the second finds the same state and
// stays silent.
TEST(EdgeMedia, NoPlayerIsTheEmptyStatePushedOnce) {
  MediaRig r;
  r.s.refresh();
  r.s.refresh();
  EXPECT_EQ(media_json(r.s.snapshot()), kEmpty);
  ASSERT_EQ(r.pushes.size(), 1U);
  EXPECT_EQ(r.pushes[0], kEmpty);
  EXPECT_FALSE(r.s.art_snapshot());
}

TEST(EdgeMedia, PlayingAndPausedReadings) {
  MediaRig r;
  auto& p = r.player("mpv", "Playing", "Tone");
  p.artists = {"A", "B"};
  p.album = "Tests";
  // Microseconds are cut down to milliseconds, not rounded: 1234999 gives 1234, where rounding
  // would give 1235.
  p.position_us = 1'234'999;
  p.length_us = 60'000'000;
  r.s.refresh();
  EXPECT_EQ(r.pushes.back(),
            R"({"state":1,"title":"Tone","artist":"A, B","album":"Tests","source":"mpv","positionMs":1234,)"
            R"("durationMs":60000,"atEpochMs":1700000000000,"artRev":1})");
  EXPECT_EQ(r.s.play_state.load(), 1U);
  EXPECT_EQ(r.redraws, 1);
  p.status = "Paused";
  // Once set, the desktop entry replaces the name taken from the bus as the source.
  p.desktop_entry = "io.mpv.Mpv";
  r.s.refresh();
  r.s.refresh();
  EXPECT_EQ(r.pushes.size(), 2U);  // paused twice: one push
  auto now = r.s.snapshot();
  EXPECT_EQ(now.state, 2);
  // The time stamp is set for the playing reading and is zero for the paused one.
  EXPECT_EQ(now.at_epoch_ms, 0U);
  EXPECT_EQ(now.source, "io.mpv.Mpv");
  EXPECT_EQ(now.art_rev, 2U);  // the source changed the track key
  EXPECT_EQ(r.redraws, 2);
  // A title-only change is a new track.
  p.title = "Tone 2";
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().art_rev, 3U);
  EXPECT_NE(std::find(r.logs.begin(), r.logs.end(), "[media] 播放状态：已暂停"), r.logs.end());
}

// The choice has three steps: a player that is playing wins, otherwise the current one is kept
// while it is still listed, otherwise the first in sorted order is taken.
TEST(EdgeMedia, TheSessionFollowsThePlayerThatLastStartedPlaying) {
  MediaRig r;
  r.player("zz", "Paused", "Z");
  r.player("aa", "Paused", "A");
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().title, "A");  // first in sorted order
  r.mpris.players_["org.mpris.MediaPlayer2.zz"].status = "Playing";
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().title, "Z");
  r.mpris.players_["org.mpris.MediaPlayer2.zz"].status = "Paused";
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().title, "Z");  // the current one while it stays
  r.mpris.players_.erase("org.mpris.MediaPlayer2.zz");
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().title, "A");
  r.s.command(1);
  EXPECT_EQ(r.mpris.sent, (std::vector<std::pair<std::string, int>>{{"org.mpris.MediaPlayer2.aa", 1}}));
}

TEST(EdgeMedia, ManagerFailureOneLinePerStreakRetryAfter10s) {
  MediaRig r;
  r.mpris.bus = false;
  // Refreshes run at 0 to 9 s and only the one at 0 s connects; the loop leaves the clock at 10 s.
  for (int i = 0; i < 10; ++i) {
    r.s.refresh();
    r.clock.sleep_for(1s);
  }
  EXPECT_EQ(r.mpris.connects, 1);
  r.s.refresh();  // 10 s after the attempt
  EXPECT_EQ(r.mpris.connects, 2);
  r.mpris.bus = true;
  // The attempt at 10 s failed as well, so the next one is due at 20 s.
  r.clock.sleep_for(10s);
  r.player("mpv", "Playing", "T");
  r.s.refresh();
  EXPECT_EQ(r.s.snapshot().state, 1);
  EXPECT_EQ(r.logs[0], "[media] 拿不到媒体会话管理器（Cannot autolaunch D-Bus without X11 $DISPLAY），十秒后再试");
  EXPECT_EQ(std::count(r.logs.begin(), r.logs.end(), "[media] 媒体会话管理器就绪"), 1);
  // Two attempts failed in a row, yet only the first wrote a line.
  EXPECT_EQ(std::count_if(r.logs.begin(), r.logs.end(), [](auto& l) { return l.find("拿不到") != std::string::npos; }),
            1);
  // The name list failing is the same path: the empty state, one line.
  r.mpris.names_error = "org.freedesktop.DBus.Error.NoReply";
  r.s.refresh();
  EXPECT_EQ(media_json(r.s.snapshot()), kEmpty);
  // The failure is logged again because the success in between ended the earlier streak. It comes
  // just before the change of play state.
  EXPECT_EQ(r.logs.end()[-2], "[media] 拿不到媒体会话管理器（org.freedesktop.DBus.Error.NoReply），十秒后再试");
  EXPECT_EQ(r.logs.back(), "[media] 播放状态：没有媒体会话");
}

struct ArtDir {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tavix-art-" + std::to_string(::getpid()));
  ArtDir() { std::filesystem::create_directories(dir); }
  ~ArtDir() { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its URL is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return "file://" + (dir / name).string();
  }
};

TEST(EdgeMedia, CoverArt) {
  ArtDir d;
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x');
  // One size on each side of the limit: 2,000,000 bytes are accepted, 2,000,001 are not.
  std::string exact(2'000'000, 'a'), over(2'000'001, 'a');
  // A plain blocking open of a fifo without a writer would hang, and /dev/zero never ends; the
  // session must turn both down without getting stuck.
  std::string fifo = (d.dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string url;
    std::optional<std::string> mime;
    std::size_t size;
  } cases[] = {
      {d.file("c.png", png), "image/png", png.size()},
      {d.file("exact.bin", exact), "image/jpeg", exact.size()},
      {d.file("over.bin", over), std::nullopt, 0},
      {d.file("empty.bin", ""), std::nullopt, 0},
      {"file://" + fifo, std::nullopt, 0},
      {"file:///dev/zero", std::nullopt, 0},
      {"data:image/png;base64,AAAA", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A new rig for each case starts art_rev from zero again, so one track gives exactly 1.
    MediaRig r;
    r.player("mpv", "Playing", "T" + std::to_string(n++)).art_url = c.url;
    r.s.refresh();
    auto art = r.s.art_snapshot();
    EXPECT_EQ(art.has_value(), c.mime.has_value());
    if (art) {
      EXPECT_EQ(art->mime, *c.mime);
      EXPECT_EQ(art->bytes.size(), c.size);
      EXPECT_EQ(r.logs.back(), "[media] 封面：" + r.s.snapshot().title + " — " + std::to_string(c.size) + " 字节的 " + *c.mime);
    } else {
      EXPECT_EQ(r.logs.back(), "[media] 封面：" + r.s.snapshot().title + " 没有封面");
    }
    EXPECT_EQ(r.s.snapshot().art_rev, 1U);  // moves with or without a picture
  }
  MediaRig web;
  // This is what the rig's fetch callback returns, so the https case needs no network.
  web.http_bytes = png;
  web.player("mpv", "Playing", "W").art_url = "https://example.org/c.png";
  web.s.refresh();
  ASSERT_TRUE(web.s.art_snapshot());
  EXPECT_EQ(web.s.art_snapshot()->mime, "image/png");
}

TEST(EdgeMedia, CommandsThroughTheThread) {
  MediaRig r;
  // Posted before run() has published its mailbox, so it is dropped: the list checked at the end
  // does not begin with a 1.
  r.s.post_command(1);  // not running: nothing
  r.player("mpv", "Playing", "T");
  Mailbox box;
  std::thread t([&] { r.s.run(box); });
  while (r.s.box.load() == nullptr) std::this_thread::yield();
  // Index 7 is out of range and reaches the player as 1.
  for (std::uint64_t idx : {0, 2, 7}) r.s.post_command(idx);
  while (r.mpris.sent_count.load() < 3) std::this_thread::yield();
  // Quitting only after three sends keeps the result independent of what happens to commands still
  // queued at a quit.
  box.quit();
  t.join();
  EXPECT_EQ(r.mpris.sent, (std::vector<std::pair<std::string, int>>{
                              {"org.mpris.MediaPlayer2.mpv", 0}, {"org.mpris.MediaPlayer2.mpv", 2},
                              {"org.mpris.MediaPlayer2.mpv", 1}}));
  // The mailbox is a local of this test, so run() must not leave a pointer to it behind.
  EXPECT_EQ(r.s.box.load(), nullptr);
  EXPECT_EQ(r.s.play_state.load(), 0U);
}

}  // namespace
}  // namespace tavix::edge

/*
 * Drives the edge module's commands by name through a whole program built on a fake desktop, and
 * compares the JSON replies as exact text, so key order counts. One test never starts the edge
 * module and expects idle answers; another starts it with a fake player and waits for work done on
 * a different thread. The status rows are checked directly, without a program.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "edge/module/module.h"
#include "support/test_program.h"

namespace tavix::edge {
namespace {

// A bus with one player that is permanently playing. It keeps the transport codes it receives, in
// order of arrival, so a test can see what a command turned into.
class OnePlayer : public platform::MprisPort {
 public:
  // Guards sent, which is filled from the program's side while the test polls it. Take it for any
  // read of sent.
  std::mutex mu;
  std::vector<int> sent;
  Status connect() override { return {}; }
  Result<std::vector<std::string>> players() override {
    return std::vector<std::string>{"org.mpris.MediaPlayer2.mpv"};
  }
  Result<std::string> status(const std::string&) override { return std::string("Playing"); }
  platform::PlayerReading read(const std::string&) override {
    platform::PlayerReading r;
    r.status = "Playing";
    r.title = "Tone";
    return r;
  }
  Status transport(const std::string&, int which) override {
    std::lock_guard lk(mu);
    sent.push_back(which);
    return {};
  }
};

// Members are destroyed in reverse order, so the program goes first, while the shell and the
// temporary directory still exist.
struct EdgeRig {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  // Borrowed: the port itself is moved into the desktop and on into the program. Stays null when
  // the rig is built without a player.
  OnePlayer* player = nullptr;
  std::unique_ptr<app::Program> program;
  explicit EdgeRig(bool with_player) {
    platform::Desktop d = tavix::testing::shell_only_desktop(shell);
    if (with_player) {
      auto p = std::make_unique<OnePlayer>();
      // Taken before the move below, which leaves p empty.
      player = p.get();
      d.edge.mpris = std::move(p);
    }
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(opts));
  }
  tavix::testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}") {
    return tavix::testing::call(*program, name, payload);
  }
};

TEST(EdgeCommands, WithoutTheMediaThread) {
  EdgeRig rig(false);
  auto now = rig.call("media_now");
  EXPECT_TRUE(now.ok);
  EXPECT_EQ(now.json,
            R"({"state":0,"title":"","artist":"","album":"","source":"","positionMs":0,"durationMs":0,"atEpochMs":0,"artRev":0})");
  EXPECT_EQ(rig.call("media_art").json, "null");
  // A valid command succeeds with a null result even though there is no player to receive it.
  auto cmd = rig.call("media_command", R"({"idx":1})");
  EXPECT_TRUE(cmd.ok);
  EXPECT_EQ(cmd.json, "null");
  // Negative, fractional, quoted and absent indexes are refused as errors rather than rounded or
  // defaulted.
  for (const char* bad : {R"({"idx":-1})", R"({"idx":1.5})", R"({"idx":"1"})", "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(rig.call("media_command", bad).ok);
  }
  // This desktop has no monitors.
  auto st = rig.call("edge_scroll_status", R"({"retry":true})");
  EXPECT_TRUE(st.ok);
  EXPECT_EQ(st.json, "[]");
  // A null retry is accepted like a boolean one.
  EXPECT_EQ(rig.call("edge_scroll_status", R"({"retry":null})").json, "[]");
}

TEST(EdgeCommands, MediaCommandsReachThePlayer) {
  EdgeRig rig(true);
  rig.program->edge().start(AppPrefs{});
  // Polls for up to 400 waits of 10 ms, about 4 s. Running out is not reported here; the title
  // check that follows fails instead.
  for (int i = 0; i < 400 && rig.call("media_now").json.find("\"state\":1") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(rig.call("media_now").json.find(R"("title":"Tone")"), std::string::npos);
  for (const char* idx : {"0", "2", "7"}) EXPECT_TRUE(rig.call("media_command", std::string(R"({"idx":)") + idx + "}").ok);
  for (int i = 0; i < 400; ++i) {
    {
      // Scoped so that the lock is released before the sleep; otherwise transport could hardly get
      // in to add its entry.
      std::lock_guard lk(rig.player->mu);
      if (rig.player->sent.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lk(rig.player->mu);
  // 0 and 2 arrive unchanged and in order, while the out-of-range 7 arrives as 1.
  EXPECT_EQ(rig.player->sent, (std::vector<int>{0, 2, 1}));
}

TEST(EdgeCommands, StatusRowsAsJson) {
  MonitorStatus a{"2560x1440", {0, 0, 2560, 1440}, true, true, ""};
  // The sizes are worked out from the edges: 4480 - 2560 = 1920 wide and 1070 - (-10) = 1080 high.
  // The quotes in the name must come out escaped, and the non-ASCII note must stay as plain UTF-8.
  MonitorStatus b{"DELL \"U\"", {2560, -10, 4480, 1070}, false, false, "DDC/CI 无响应"};
  EXPECT_EQ(status_json({a, b}),
            R"([{"name":"2560x1440","left":0,"top":0,"width":2560,"height":1440,"primary":true,"ok":true,"note":""},)"
            R"({"name":"DELL \"U\"","left":2560,"top":-10,"width":1920,"height":1080,"primary":false,"ok":false,"note":"DDC/CI 无响应"}])");
}

}  // namespace
}  // namespace tavix::edge

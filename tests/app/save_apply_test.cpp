// One settings save through the whole program: the page's save_prefs goes
// through the dispatcher, the stored record changes, and every feature that
// follows a preference picks the new value up in its turn.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autostart/autostart.h"
#include "core/log.h"
#include "dock/fakes.h"
#include "dock/module/module.h"
#include "edge/module/module.h"
#include "i18n/boot.h"
#include "i18n/i18n.h"
#include "i18n/theme.h"
#include "keys/keys.h"
#include "platform/fake_appbar.h"
#include "platform/fake_keys.h"
#include "prefs/prefs_file.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// XDG_CONFIG_HOME pointed into the test's folder for as long as it lives, so
// the autostart entry lands there and not in the user's folder.
class ScopedConfigHome {
 public:
  explicit ScopedConfigHome(const fs::path& p) {
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) old_ = v;
    ::setenv("XDG_CONFIG_HOME", p.c_str(), 1);
  }
  ~ScopedConfigHome() {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::optional<std::string> old_;
};

// The program on a desktop with a dock, hotkey grabs and an input device.
struct SaveRig {
  testing::TempDir dir;
  ScopedConfigHome home{dir.path() / "xdg"};
  platform::FakeShell shell;
  platform::FakeHotkeyGrabs* grabs = nullptr;
  std::unique_ptr<Program> program;
  Strings logs;
  std::mutex logs_mu;

  SaveRig() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lk(logs_mu);
      logs.emplace_back(l);
    });
    for (const char* label : {"dock", "settings"}) {
      platform::WindowOptions o;
      o.label = label;
      o.visible = false;
      (void)shell.create_window(o);
    }
    platform::Desktop d = testing::shell_only_desktop(shell);
    auto monitors = std::make_unique<dock::testing::FakeMonitors>();
    monitors->snap = {dock::testing::mon({0, 0, 1920, 1080})};
    d.monitors = std::move(monitors);
    d.appbar = std::make_unique<appbar::FakeAppBar>();
    d.look = std::make_unique<dock::testing::FakeLook>();
    auto g = std::make_unique<platform::FakeHotkeyGrabs>();
    grabs = g.get();
    d.hotkeys = std::move(g);
    // The pointer rests in the middle of the screen with the button up.
    d.input = std::make_unique<platform::FakeInputDevice>(
        [] { return platform::InputFrame{platform::PointerState{960, 540, false}, platform::Foreground::Other}; });
    ProgramOptions o;
    o.delayed_prebuild = false;
    program = std::make_unique<Program>(std::move(d), testing::paths_in(dir), std::move(o));
  }
  ~SaveRig() {
    program.reset();
    set_log_sink(nullptr);
  }
  // The settings page's call; main-thread work runs while it waits.
  testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}") {
    testing::CallRecorder rec;
    EXPECT_TRUE(program->invoke(rec.call(name, payload, "settings")));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rec.answers().empty() && std::chrono::steady_clock::now() < until) {
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto a = rec.answers();
    return a.empty() ? testing::CallRecorder::Answer{false, "<no answer>"} : a[0];
  }
  // The log lines of these tags, in their order.
  Strings lines_of(std::initializer_list<std::string_view> tags) {
    std::lock_guard lk(logs_mu);
    Strings out;
    for (const auto& l : logs)
      for (auto t : tags)
        if (l.rfind("[" + std::string(t) + "]", 0) == 0) out.push_back(l);
    return out;
  }
  void clear_logs() {
    std::lock_guard lk(logs_mu);
    logs.clear();
  }
};

using SaveApply = ::testing::Test;

TEST_F(SaveApply, OneSaveReachesEveryFeatureInItsTurn) {
  SaveRig rig;
  ASSERT_TRUE(rig.program->setup().ok());
  rig.program->dock_page_loaded();  // runs every feature's start
  rig.shell.run_posted();
  const auto grabbed_before = rig.grabs->grabbed();
  ASSERT_FALSE(grabbed_before.empty());
  ASSERT_FALSE(rig.program->edge().state.enabled.load());
  rig.clear_logs();
  const size_t grab_log_before = rig.grabs->log().size();
  const size_t dock_evals_before = rig.shell.evals("dock").size();

  // The page sends the whole record with its changes.
  auto got = rig.call("get_prefs");
  ASSERT_TRUE(got.ok) << got.json;
  auto p = nlohmann::json::parse(got.json);
  p["theme"] = "light";
  // The other language than the one the start picked (from the system's).
  const bool was_english = rig.program->ui().english.load();
  p["lang"] = was_english ? "zh" : "en";
  p["fileHotkey"] = "Ctrl+Alt+G";
  p["edgeScroll"] = true;
  p["edgeHotkeyLeft"] = "Ctrl+Alt";
  p["edgeHotkeyTrigger"] = "wheel";
  p["longPressHotkey"] = "Ctrl+Alt+L";
  p["autostart"] = true;
  p["dockStyle"] = "flush";
  auto saved = rig.call("save_prefs", nlohmann::json{{"prefs", p}}.dump());
  ASSERT_TRUE(saved.ok) << saved.json;
  rig.shell.run_posted();

  // Stored as sent.
  AppPrefs stored = prefs::load_prefs(rig.dir.path() / "config");
  EXPECT_EQ(stored.fileHotkey, "Ctrl+Alt+G");
  EXPECT_TRUE(stored.edgeScroll);

  // Theme, language and the pages.
  EXPECT_EQ(rig.program->ui().theme_pref.load(), theme_pref_from("light"));
  EXPECT_EQ(rig.program->ui().english.load(), !was_english);
  Strings dock_evals = rig.shell.evals("dock");
  dock_evals.erase(dock_evals.begin(), dock_evals.begin() + static_cast<std::ptrdiff_t>(dock_evals_before));
  EXPECT_NE(std::find(dock_evals.begin(), dock_evals.end(), apply_lang_script(rig.program->ui())), dock_evals.end())
      << "the dock page is told to switch its language";

  // The three gesture features, in the order the save applies them.
  Strings lines = rig.lines_of({"edge", "edgekey", "longpress"});
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "[edge] 边缘滚轮：开，全屏闸门：开");
  EXPECT_EQ(lines[1], "[edgekey] 边缘按键：左 开，右 关，触发 滚轮，停留 2000 ms");
  EXPECT_EQ(lines[2].rfind("[longpress] 长按左键：开", 0), 0u) << lines[2];
  EXPECT_TRUE(rig.program->edge().state.enabled.load());
  EXPECT_TRUE(rig.program->keys().edge.config().left.on);
  // The edge chord's wheel now answers at the left edge.
  EXPECT_TRUE(rig.program->keys().edge.wheel(0, 500, -120));
  EXPECT_TRUE(rig.program->keys().edge.wheel(0, 500, 120));

  // Only the files slot's grab moved.
  Strings grab_log = rig.grabs->log();
  grab_log.erase(grab_log.begin(), grab_log.begin() + static_cast<std::ptrdiff_t>(grab_log_before));
  auto grabbed_after = rig.grabs->grabbed();
  ASSERT_EQ(grabbed_after.size(), grabbed_before.size());
  int moved = 0;
  for (const auto& [id, chord] : grabbed_after)
    if (grabbed_before.at(id) != chord) ++moved;
  EXPECT_EQ(moved, 1) << ::testing::PrintToString(grab_log);
  EXPECT_EQ(grab_log.size(), 2u) << ::testing::PrintToString(grab_log);  // one ungrab, one grab

  // The dock's style and the autostart entry.
  EXPECT_EQ(rig.program->dock()->bar().style(), dock::DockStyle::Flush);
  EXPECT_TRUE(fs::exists(rig.dir.path() / "xdg" / "autostart" / autostart::kEntryName));
}

TEST_F(SaveApply, ASaveThatChangesNothingMovesNoGrabAndKeepsTheGestures) {
  SaveRig rig;
  ASSERT_TRUE(rig.program->setup().ok());
  rig.program->dock_page_loaded();  // runs every feature's start
  rig.shell.run_posted();
  const size_t grab_log_before = rig.grabs->log().size();
  auto got = rig.call("get_prefs");
  ASSERT_TRUE(got.ok) << got.json;
  auto saved = rig.call("save_prefs", nlohmann::json{{"prefs", nlohmann::json::parse(got.json)}}.dump());
  ASSERT_TRUE(saved.ok) << saved.json;
  rig.shell.run_posted();
  EXPECT_EQ(rig.grabs->log().size(), grab_log_before);
  EXPECT_FALSE(fs::exists(rig.dir.path() / "xdg" / "autostart" / autostart::kEntryName));
  EXPECT_FALSE(rig.program->edge().state.enabled.load());
}

// Another writer (the agent API saves from its own thread) stores its record
// after this save's write and before the features follow: the gestures
// follow prefs.json, not the record this save wrote.
TEST_F(SaveApply, TheGesturesFollowTheFileWhenAnotherWriterSavedMeanwhile) {
  SaveRig rig;
  ASSERT_TRUE(rig.program->setup().ok());
  rig.program->dock_page_loaded();  // runs every feature's start
  rig.shell.run_posted();
  const kernel::AppHandle& app = rig.program->handle();
  const fs::path dir = rig.dir.path() / "config";
  kernel::ApplySteps steps = *app.apply;  // the program's own bodies
  // The context menu's step runs just before the gestures' (not built: free).
  steps.set(kernel::ApplyStep::CtxMenu, [&dir](const kernel::ApplyContext&) {
    auto w = prefs::update_prefs(dir, [](AppPrefs& q) {
      q.edgeScroll = true;
      q.edgeHotkeyRight = "Ctrl+Alt";
      q.longPressHotkey = "off";
    });
    ASSERT_TRUE(w.ok()) << w.error();
  });
  rig.clear_logs();
  ASSERT_TRUE(prefs::save_prefs_with(app, [](AppPrefs& p) {
                ASSERT_EQ(p.longPressHotkey, "off");
                p.edgeHotkeyDwellMs = 900;
                p.longPressHotkey = "Ctrl+Alt+L";
              },
              steps)
                  .ok());

  EXPECT_TRUE(rig.program->edge().state.enabled.load());
  EXPECT_TRUE(rig.program->keys().edge.config().right.on);
  EXPECT_EQ(rig.program->keys().edge.config().dwell_ms, 900u);
  EXPECT_FALSE(rig.program->keys().long_press.config().on);
  Strings lines = rig.lines_of({"edge", "edgekey", "longpress"});
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "[edge] 边缘滚轮：开，全屏闸门：开");
  EXPECT_EQ(lines[1], "[edgekey] 边缘按键：左 关，右 开，触发 停留，停留 900 ms");
  EXPECT_EQ(lines[2].rfind("[longpress] 长按左键：关", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace tavix::app

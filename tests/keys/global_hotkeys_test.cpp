#include "keys/global_hotkeys.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "keys/keys.h"
#include "platform/fake_keys.h"
#include "platform/fake_shell.h"
#include "prefs/prefs_file.h"
#include "support/test_program.h"

namespace tavix::keys {
namespace {

using testing::TempDir;
using V = std::vector<std::string>;
using Grabbed = std::map<int, std::pair<std::uint8_t, std::uint32_t>>;

constexpr std::uint8_t kAlt = hotkey::kAlt;

// The whole program on a fake shell whose desktop grabs hotkeys in a table.
struct HotkeyRig {
  TempDir dir;
  platform::FakeShell shell;
  platform::FakeHotkeyGrabs* grabs = nullptr;
  std::unique_ptr<app::Program> program;
  std::vector<std::string> logs;

  HotkeyRig() {
    set_log_sink([this](std::string_view l) { logs.emplace_back(l); });
    platform::Desktop d = testing::shell_only_desktop(shell);
    auto g = std::make_unique<platform::FakeHotkeyGrabs>();
    grabs = g.get();
    d.hotkeys = std::move(g);
    platform::WindowOptions settings;
    settings.label = "settings";
    (void)shell.create_window(settings);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), testing::paths_in(dir), std::move(o));
  }
  ~HotkeyRig() {
    program.reset();
    set_log_sink(nullptr);
  }
  GlobalHotkeys& hotkeys() { return program->keys().hotkeys; }
  testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}") {
    return testing::call(*program, name, payload, "settings");
  }
  Status start() { return (*program->starts().find("start_hotkey_thread"))(program->handle()); }
  AppPrefs prefs() { return prefs::load_prefs(dir.path() / "config"); }
  std::vector<std::string> settings_evals() {
    shell.run_posted();
    return shell.evals("settings");
  }
};

std::string hook(std::string_view name, std::string_view json) {
  return "window." + std::string(name) + " && window." + std::string(name) + "(" + std::string(json) + ")";
}

TEST(GlobalHotkeys, StatusBeforeAnyRegistrationIsEmpty) {
  HotkeyRig rig;
  auto a = rig.call("get_hotkey");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json,
            R"({"search":{"live":"","error":""},"clip":{"live":"","error":""},"files":{"live":"","error":""},)"
            R"("notebook":{"live":"","error":""},"vault":{"live":"","error":""},"saves":0})");
}

TEST(GlobalHotkeys, StartRegistersTheFiveChordsFromThePreferences) {
  HotkeyRig rig;
  rig.grabs->hold_elsewhere(kAlt, 'N');  // Alt+N is another program's
  ASSERT_TRUE(rig.start().ok());
  EXPECT_EQ(rig.grabs->grabbed(), (Grabbed{{3356, {kAlt, 32}}, {3357, {kAlt, 'V'}}, {3358, {kAlt, 'F'}}, {3360, {kAlt, 'P'}}}));
  EXPECT_EQ(rig.call("get_hotkey").json,
            R"({"search":{"live":"Alt+Space","error":""},"clip":{"live":"Alt+V","error":""},"files":{"live":"Alt+F","error":""},)"
            R"("notebook":{"live":"off","error":"Alt+N 无法注册：这个组合键已被其他程序占用"},"vault":{"live":"Alt+P","error":""},"saves":0})");
  EXPECT_EQ(rig.logs, (V{"[hotkey] notebook 这个组合键已被其他程序占用"}));
  // Every change was pushed to the settings page, the last one as it stands now.
  auto evals = rig.settings_evals();
  ASSERT_EQ(evals.size(), 5u);
  EXPECT_EQ(evals.back(), hook("__hotkey", rig.call("get_hotkey").json));
}

TEST(GlobalHotkeys, SetHotkeyOutcomes) {
  struct Case {
    const char* name;
    std::string chord;
    std::function<void(platform::FakeHotkeyGrabs&)> setup;
    std::string stored;            // clipHotkey afterwards
    std::optional<std::string> error;  // the command's failure text
    std::string live, status_error;
    std::optional<std::pair<std::uint8_t, std::uint32_t>> grabbed;
  } cases[] = {
      {"no chord", "nonsense", nullptr, "off", std::nullopt, "off", "", std::nullopt},
      {"modifier only", "Ctrl+Alt", nullptr, "off", std::nullopt, "off", "", std::nullopt},
      {"canonical", "ctrl + shift + k", nullptr, "Ctrl+Shift+K", std::nullopt, "Ctrl+Shift+K", "",
       std::pair<std::uint8_t, std::uint32_t>{5, 'K'}},
      {"taken", "Alt+V", [](auto& g) { g.hold_elsewhere(kAlt, 'V'); }, "Alt+V", "这个组合键已被其他程序占用", "off",
       "Alt+V 无法注册：这个组合键已被其他程序占用", std::nullopt},
      {"other failure", "Ctrl+F5", [](auto& g) { g.fail_next("BadValue (integer parameter out of range for operation)"); },
       "Ctrl+F5", "注册失败：BadValue (integer parameter out of range for operation)", "off",
       "Ctrl+F5 无法注册：注册失败：BadValue (integer parameter out of range for operation)", std::nullopt},
  };
  for (const Case& c : cases) {
    HotkeyRig rig;
    ASSERT_TRUE(rig.start().ok());
    if (c.setup) c.setup(*rig.grabs);
    auto a = rig.call("set_hotkey", R"({"chord":")" + c.chord + R"(","slot":"clip"})");
    EXPECT_EQ(a.ok, !c.error) << c.name;
    EXPECT_EQ(a.json, c.error ? nlohmann::json(*c.error).dump() : "null") << c.name;
    EXPECT_EQ(rig.prefs().clipHotkey, c.stored) << c.name;
    auto status = nlohmann::json::parse(rig.call("get_hotkey").json);
    EXPECT_EQ(status["clip"]["live"], c.live) << c.name;
    EXPECT_EQ(status["clip"]["error"], c.status_error) << c.name;
    EXPECT_EQ(status["saves"], 1) << c.name;
    auto g = rig.grabs->grabbed();
    EXPECT_EQ(g.count(3357) ? std::optional(g[3357]) : std::nullopt, c.grabbed) << c.name;
  }
}

TEST(GlobalHotkeys, SavesAreCountedOnEntryEvenWhenTheWriteFails) {
  HotkeyRig rig;
  std::filesystem::create_directories(rig.dir.path() / "config" / "prefs.json");  // a folder: the write fails
  auto a = rig.call("set_hotkey", R"({"chord":"Alt+K","slot":"vault"})");
  EXPECT_FALSE(a.ok);
  (void)rig.call("set_hotkey", R"({"chord":"Alt+K","slot":"vault"})");
  EXPECT_EQ(nlohmann::json::parse(rig.call("get_hotkey").json)["saves"], 2);
  EXPECT_EQ(rig.grabs->grabbed().at(3360), (std::pair<std::uint8_t, std::uint32_t>{kAlt, 'K'})) << "the grab stays";
}

TEST(GlobalHotkeys, RecordingHoldsAltSpaceForTheSlotAndReportsItWithoutAToggle) {
  HotkeyRig rig;
  ASSERT_TRUE(rig.start().ok());
  size_t before = rig.settings_evals().size();
  ASSERT_TRUE(rig.call("set_hotkey_capture", R"({"slot":"search","on":true})").ok);
  EXPECT_EQ(rig.grabs->grabbed(), (Grabbed{{3356, {kAlt, 32}}}));
  rig.grabs->press(3356);
  rig.grabs->press(3357);  // another slot's chord is not grabbed: the page sees it
  for (int i = 0; i < 200 && rig.shell.posted_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto evals = rig.settings_evals();
  EXPECT_EQ(V(evals.begin() + static_cast<long>(before), evals.end()),
            (V{hook("__hotkeyCaptured", R"({"chord":"Alt+Space","slot":"search"})")}));
  EXPECT_FALSE(rig.shell.window("search").has_value()) << "no toggle";

  // Arming another slot moves the capture; switching it off registers all again.
  ASSERT_TRUE(rig.call("set_hotkey_capture", R"({"slot":"vault","on":true})").ok);
  EXPECT_EQ(rig.grabs->grabbed(), (Grabbed{{3360, {kAlt, 32}}}));
  ASSERT_TRUE(rig.call("set_hotkey_capture", R"({"slot":"vault","on":false})").ok);
  EXPECT_EQ(rig.grabs->grabbed().size(), 5u);
  EXPECT_FALSE(rig.hotkeys().capturing());
}

TEST(GlobalHotkeys, SwitchingCaptureOffWithoutOneRegistersNothing) {
  HotkeyRig rig;
  ASSERT_TRUE(rig.call("set_hotkey_capture", R"({"slot":"clip","on":false})").ok);
  EXPECT_TRUE(rig.grabs->log().empty());
  EXPECT_FALSE(rig.call("set_hotkey_capture", R"({"slot":"nope","on":false})").ok);
}

TEST(GlobalHotkeys, SavingTheRecordedSlotsChordEndsTheRecording) {
  HotkeyRig rig;
  ASSERT_TRUE(rig.start().ok());
  ASSERT_TRUE(rig.call("set_hotkey_capture", R"({"slot":"clip","on":true})").ok);
  ASSERT_TRUE(rig.call("set_hotkey", R"({"chord":"Alt+B","slot":"clip"})").ok);
  EXPECT_FALSE(rig.hotkeys().capturing());
  EXPECT_EQ(rig.grabs->grabbed().at(3357), (std::pair<std::uint8_t, std::uint32_t>{kAlt, 'B'}));
}

TEST(GlobalHotkeys, TheSettingsWindowClosingEndsEveryRecording) {
  HotkeyRig rig;
  ASSERT_TRUE(rig.start().ok());
  Keys& keys = rig.program->keys();
  ASSERT_TRUE(rig.call("set_input_state", R"({"on":true})").ok);
  ASSERT_TRUE(rig.call("set_long_press_capture", R"({"on":true})").ok);
  EXPECT_TRUE(rig.grabs->grabbed().empty());
  EXPECT_TRUE(keys.end_captures());
  EXPECT_EQ(rig.grabs->grabbed().size(), 5u);
  EXPECT_FALSE(keys.long_press.capture());
  EXPECT_FALSE(keys.long_press.input_state());
  EXPECT_FALSE(keys.end_captures()) << "nothing left to end";

  // The edge recorder's own switch goes the same way.
  ASSERT_TRUE(rig.call("set_edge_hotkey_capture", R"({"on":true})").ok);
  EXPECT_TRUE(rig.grabs->grabbed().empty());
  ASSERT_TRUE(rig.call("set_edge_hotkey_capture", R"({"on":false})").ok);
  EXPECT_EQ(rig.grabs->grabbed().size(), 5u);
}

// The window's close button, as the shell reports it: whichever recorder is
// armed, the five chords are grabbed again and the flags are down.
TEST(GlobalHotkeys, ClosingTheSettingsWindowWhileARecorderIsArmedGrabsTheChordsAgain) {
  struct Case {
    const char* name;
    const char* command;
    const char* payload;
    platform::WindowEventKind event;
  };
  const Case cases[] = {
      {"edge row, close button", "set_edge_hotkey_capture", R"({"on":true})", platform::WindowEventKind::CloseRequested},
      {"edge row, destroyed", "set_edge_hotkey_capture", R"({"on":true})", platform::WindowEventKind::Destroyed},
      {"panel slot", "set_hotkey_capture", R"({"slot":"vault","on":true})", platform::WindowEventKind::CloseRequested},
      {"long press", "set_long_press_capture", R"({"on":true})", platform::WindowEventKind::CloseRequested},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyRig rig;
    ASSERT_TRUE(rig.start().ok());
    const Grabbed live = rig.grabs->grabbed();
    ASSERT_EQ(live.size(), 5u);
    ASSERT_TRUE(rig.call(c.command, c.payload).ok);
    ASSERT_LT(rig.grabs->grabbed().size(), 5u);

    rig.program->on_window_event(platform::WindowEvent{"settings", c.event});
    rig.shell.run_posted();
    EXPECT_EQ(rig.grabs->grabbed(), live);
    EXPECT_FALSE(rig.program->keys().edge_capture());
    EXPECT_FALSE(rig.program->keys().long_press.capture());
    EXPECT_FALSE(rig.hotkeys().capturing());
    // What the settings page reads back is what is grabbed.
    auto status = nlohmann::json::parse(rig.call("get_hotkey").json);
    for (const char* slot : {"search", "clip", "files", "notebook", "vault"})
      EXPECT_NE(status[slot]["live"].get<std::string>(), "") << slot;

    // A second close finds nothing armed and grabs nothing anew.
    const size_t log_size = rig.grabs->log().size();
    rig.program->on_window_event(platform::WindowEvent{"settings", platform::WindowEventKind::Destroyed});
    rig.shell.run_posted();
    EXPECT_EQ(rig.grabs->log().size(), log_size);
  }
}

TEST(GlobalHotkeys, ASavedPreferenceRecordRegistersOnlyTheChangedSlots) {
  HotkeyRig rig;
  ASSERT_TRUE(rig.start().ok());
  AppPrefs p = rig.prefs();
  p.lang = "zh";
  p.fileHotkey = "Ctrl+Alt+F";
  size_t before = rig.grabs->log().size();
  ASSERT_TRUE(rig.call("save_prefs", R"({"prefs":)" + nlohmann::json::parse(write_compact(p)).dump() + "}").ok);
  auto log = rig.grabs->log();
  EXPECT_EQ(V(log.begin() + static_cast<long>(before), log.end()), (V{"ungrab 3358", "grab 3358 3/70"}));
}

TEST(GlobalHotkeys, TheMainThreadNotAnsweringInTimeStillRegistersLater) {
  platform::FakeShell shell;  // its queue runs only when the test says
  platform::FakeHotkeyGrabs grabs;
  HotkeyDeps d;
  d.grabs = &grabs;
  d.shell = &shell;
  d.on_owner_thread = [] { return false; };
  GlobalHotkeys hk(std::move(d));
  Status r;
  auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { r = hk.register_slot(Slot::Clip, hotkey::Chord::parse_opt("Alt+V")); }).join();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_EQ(r.error(), "主线程没有及时响应");
  EXPECT_TRUE(grabs.grabbed().empty());
  shell.run_posted();
  EXPECT_EQ(grabs.grabbed().at(3357), (std::pair<std::uint8_t, std::uint32_t>{kAlt, 'V'}));

  shell.end_loop();
  std::thread([&] { r = hk.register_slot(Slot::Clip, std::nullopt); }).join();
  EXPECT_FALSE(r.ok());
}

TEST(GlobalHotkeys, PressesToggleInOrderAndFailuresAreLogged) {
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view l) { logs.emplace_back(l); });
  platform::FakeShell shell;
  platform::FakeHotkeyGrabs grabs;
  std::mutex mu;
  std::vector<Slot> toggled;
  HotkeyDeps d;
  d.grabs = &grabs;
  d.shell = &shell;
  d.load_prefs = [] { return AppPrefs{}; };
  d.toggle = [&](Slot s) -> Status {
    std::lock_guard lk(mu);
    toggled.push_back(s);
    if (s == Slot::Vault) return err("the event loop has ended");
    return {};
  };
  {
    GlobalHotkeys hk(std::move(d));
    grabs.press(3357);  // before the worker: ignored
    ASSERT_TRUE(hk.start().ok());
    for (int id : {3357, 3357, 3358, 3360}) grabs.press(id);
    hk.on_press(3361);  // not a panel hotkey
  }  // the destructor drains the queue and joins the worker
  set_log_sink(nullptr);
  EXPECT_EQ(toggled, (std::vector<Slot>{Slot::Clip, Slot::Clip, Slot::Files, Slot::Vault}));
  EXPECT_EQ(logs, (V{"[hotkey] vault toggle failed: the event loop has ended"}));
}

TEST(GlobalHotkeys, WithoutADockWindowEveryRegistrationSaysSo) {
  testing::ProgramRig rig;  // no grabs on this desktop
  auto a = rig.call("set_hotkey", R"({"chord":"Alt+K","slot":"notebook"})");
  EXPECT_EQ(a.json, nlohmann::json("找不到工具条窗口：dock window missing").dump());
}

}  // namespace
}  // namespace tavix::keys

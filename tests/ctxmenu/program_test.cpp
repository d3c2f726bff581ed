// The middle-click menu inside the whole program on a fake desktop: the one
// start slot starts wheel and buttons, the apply step takes and drops the
// button grab, and the page commands through the real dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "ctx_rig.h"
#include "ctxmenu/ctx_menu.h"
#include "platform/fake_pointer_hook.h"
#include "platform/fake_window_control.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "support/call_recorder.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix::ctxmenu {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keep-above that the window manager applies only on the third look.
class LateKeepAbove : public platform::WindowControl {
 public:
  explicit LateKeepAbove(platform::FakeShell& shell) : fake(shell) {}
  Status set_skip_taskbar(std::string_view l, bool s) override { return fake.set_skip_taskbar(l, s); }
  bool has_focus(std::string_view l) override { return fake.has_focus(l); }
  std::optional<std::uint64_t> native_id(std::string_view l) override { return fake.native_id(l); }
  std::optional<std::uint64_t> active_window() override { return fake.active_window(); }
  std::optional<std::pair<int, int>> inner_size(std::string_view l) override { return fake.inner_size(l); }
  Status set_maximized(std::string_view l, bool m) override { return fake.set_maximized(l, m); }
  bool is_maximized(std::string_view l) override { return fake.is_maximized(l); }
  // Starts the count of looks anew for each request, so switching off is as late as switching on.
  // Success here means only that the request was made.
  Status set_keep_above(std::string_view label, bool above) override {
    wanted = above;
    looks = 0;
    return {};  // requested; the window manager has not applied it yet
  }
  bool is_keep_above(std::string_view label) override {
    // The first two looks still show the old state. From the third on, the wish is written to the
    // fake window and passed to the pointer hook's fake too, so both agree on the window's state.
    if (++looks >= 3) {
      (void)fake.set_keep_above(label, wanted);
      if (hook) hook->set_above(static_cast<platform::XWindowId>(fake.native_id(label).value_or(0)), wanted);
    }
    return fake.is_keep_above(label);
  }
  platform::FakeWindowControl fake;
  // Set by the rig after construction; while it is null only the window fake learns of the change.
  platform::FakePointerHook* hook = nullptr;
  bool wanted = false;
  int looks = 0;
};

// The program owns the hook and window fakes, and the raw pointers here only watch them, so they
// are valid as long as the program is. The program is declared last and so destroyed first, while
// the shell, clock and environment it points to still exist.
struct ProgramRig {
  ::tavix::testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakePointerHook* hook = nullptr;
  LateKeepAbove* windows = nullptr;
  testing::ManualClock clock;
  std::map<std::string, std::string> env;
  std::unique_ptr<app::Program> program;

  ProgramRig() {
    platform::Desktop d;
    d.shell = &shell;
    auto h = std::make_unique<platform::FakePointerHook>();
    // Taken before the move, which leaves the unique_ptr empty.
    hook = h.get();
    d.pointer_hook = std::move(h);
    auto w = std::make_unique<LateKeepAbove>(shell);
    windows = w.get();
    windows->hook = hook;
    d.windows = std::move(w);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    o.clock = &clock;
    // Reads the map at the time of each lookup, so a test can set variables after the program was
    // built.
    o.env = [this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    program = std::make_unique<app::Program>(std::move(d), ::tavix::testing::paths_in(dir), std::move(o));
  }
  // Runs the hook's exit slot while all members are still alive, since member destruction begins
  // only after this body. The slot is looked up and may be absent.
  ~ProgramRig() {
    if (auto* q = program->exit_slots().find("mouse_hook_quit")) (*q)(clock);
  }
  ::tavix::testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}",
                                              const std::string& window = "ctxmenu") {
    ::tavix::testing::CallRecorder rec;
    // False means that no command of that name took the call, so no answer will come and waiting
    // would be pointless.
    if (!program->invoke(rec.call(name, payload, window))) return {false, "not routed"};
    std::vector<::tavix::testing::CallRecorder::Answer> a;
    // An answer may need the main-thread queue to run, so the queue is turned while waiting, for
    // at most 5 s.
    testing::pump_until(shell, [&] {
      a = rec.answers();
      return !a.empty();
    });
    // A timeout becomes a failed answer with its own text, so the caller's check fails with a
    // readable message instead of indexing an empty list.
    return a.empty() ? ::tavix::testing::CallRecorder::Answer{false, "<no answer>"} : a[0];
  }
  std::filesystem::path config() const { return dir.path() / "config"; }
  void start_ctx() { ASSERT_TRUE((*program->starts().find("start_ctx_menu"))(program->handle()).ok()); }
};

TEST(CtxProgram, OneStartGivesTheHookWheelAndButtonsAndTheApplyStepMovesOnlyTheButtonGrab) {
  ProgramRig r;
  r.start_ctx();
  EXPECT_EQ(r.hook->starts, 1);
  EXPECT_TRUE(r.hook->deps.wheel);
  EXPECT_TRUE(r.hook->deps.button);
  EXPECT_TRUE(r.hook->deps.grab);
  // The hook's grab work has to be settled before the grab is read; the same step follows each
  // save below.
  r.hook->settle();
  EXPECT_FALSE(r.hook->grabbed(2)) << "ctxMenu is off by default: no middle click waits on us";

  AppPrefs p = prefs::load_prefs(r.config());
  p.ctxMenu = true;
  // Saving through the program's handle, not by writing the file, is what runs the apply step and
  // so moves the grab.
  ASSERT_TRUE(prefs::save_prefs(r.program->handle(), p).ok());
  r.hook->settle();
  EXPECT_TRUE(r.hook->grabbed(2));
  EXPECT_TRUE(r.program->ctx().shared.grab_held.load());
  p.ctxMenu = false;
  ASSERT_TRUE(prefs::save_prefs(r.program->handle(), p).ok());
  r.hook->settle();
  EXPECT_FALSE(r.hook->grabbed(2));
  EXPECT_FALSE(r.program->ctx().shared.grab_held.load());
  // Only button 2 ever moved; the wheel grab is the hook's own.
  for (auto [b, held] : r.hook->grab_log) EXPECT_EQ(b, 2);
}

TEST(CtxProgram, ARefusedGrabLeavesTheMenuOff) {
  ProgramRig r;
  // Set before the start so that the very first request for the middle button is already refused.
  r.hook->refuse.insert(2);
  r.start_ctx();
  AppPrefs p = prefs::load_prefs(r.config());
  p.ctxMenu = true;
  // With no hold time an accepted press would be swallowed, so the false from press() below shows
  // that the menu is off. At a longer hold it would be passed on anyway and prove nothing.
  p.ctxHoldMs = 0;
  ASSERT_TRUE(prefs::save_prefs(r.program->handle(), p).ok());
  r.hook->settle();
  EXPECT_FALSE(r.program->ctx().shared.grab_held.load());
  // Puts a window under the point, so a missing target cannot be the reason the press is passed
  // on.
  r.hook->tree.add(7, {platform::FakeWindowTree::kRoot, 0, 0, 500, 500, true, {}, "X", 1, {}});
  EXPECT_FALSE(r.hook->press({2, true, 10, 10, 5000, false, false})) << "nothing waits on a menu that is off";
}

TEST(CtxProgram, SiteCommandsRefuseOtherLabels) {
  ProgramRig r;
  // The label "dock" fails for its form, while "site-gone" has the right form but no window, and
  // the two get different messages. The address further down fails for the space in its host.
  auto a = r.call("ctx_site_close", R"({"label":"dock"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("不是站点窗口"), std::string::npos) << a.json;
  a = r.call("ctx_site_close", R"({"label":"site-gone"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("那个站点窗口已经关了"), std::string::npos) << a.json;
  a = r.call("ctx_site_new_window", R"({"url":"http://exa mple.org/"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("网址不对："), std::string::npos) << a.json;
  a = r.call("ctx_site_on_top", R"({"label":"dock","onTop":true})");
  EXPECT_FALSE(a.ok);
}

TEST(CtxProgram, OnTopAnswersTheStateTheWindowManagerApplied) {
  ProgramRig r;
  ASSERT_TRUE(r.shell.create_window({.label = "site-abc"}).ok());
  auto a = r.call("ctx_site_on_top", R"({"label":"site-abc","onTop":true})");
  ASSERT_TRUE(a.ok) << a.json;
  // The answer is the state read back, not the one asked for: an answer taken at the first or
  // second look would still be false.
  EXPECT_EQ(a.json, "true");
  EXPECT_GE(r.windows->looks, 3) << "the late state was waited for";
  a = r.call("ctx_site_on_top", R"({"label":"site-abc","onTop":false})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "false");
}

TEST(CtxProgram, ExcludeStoresANameOnce) {
  ProgramRig r;
  // Trimmed and lower-cased before it is stored, so the second call adds the same name and the
  // list stays at one entry. A name of spaces alone becomes empty and is refused.
  ASSERT_TRUE(r.call("ctx_exclude_app", R"({"exe":" Chrome.EXE "})").ok);
  EXPECT_EQ(prefs::load_prefs(r.config()).ctxExclude, "chrome.exe");
  ASSERT_TRUE(r.call("ctx_exclude_app", R"({"exe":"chrome.exe"})").ok);
  EXPECT_EQ(prefs::load_prefs(r.config()).ctxExclude, "chrome.exe");
  auto a = r.call("ctx_exclude_app", R"({"exe":"  "})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("拿不到程序名"), std::string::npos);
  // The hook's list follows the saved preferences.
  EXPECT_FALSE(r.program->ctx().shared.decide_target({"chrome.exe", "", 1, 1, 1}));
}

TEST(CtxProgram, VsCodeFromItsFixedPlacesOnly) {
  ProgramRig r;
  auto home = r.dir.path() / "home";
  auto bin = home / ".local/share/flatpak/exports/bin";
  std::filesystem::create_directories(bin);
  // The space in the name shows whether the path is split on its way to the program.
  auto folder = r.dir.path() / "work dir";
  std::filesystem::create_directories(folder);
  auto record = r.dir.path() / "argv.txt";
  r.env["HOME"] = home.string();
  // Nothing can be found through this search path, so a hit has to come from one of the fixed
  // places.
  r.env["PATH"] = "/nonexistent";
  // Relative: never handed on (it could read as an option).
  auto a = r.call("ctx_explorer_vscode", R"({"path":"--help"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("那个文件夹不在了：--help"), std::string::npos) << a.json;
  json arg = {{"path", folder.string()}};
  // On a machine where the editor is installed system-wide the "not found" answer cannot be
  // provoked, so that check is left out there.
  bool system_code = std::filesystem::exists("/usr/share/code/bin/code") || std::filesystem::exists("/snap/bin/code") ||
                     std::filesystem::exists("/var/lib/flatpak/exports/bin/com.visualstudio.code");
  if (!system_code) {
    a = r.call("ctx_explorer_vscode", arg.dump());
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("没找到 VS Code"), std::string::npos) << a.json;
  }
  auto script = bin / "com.visualstudio.code";
  // The script stands in for the editor and writes each argument on a line of its own. A path
  // split at its space would leave only the part up to "work" on the first line.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\n";
  ::chmod(script.c_str(), 0755);
  a = r.call("ctx_explorer_vscode", arg.dump());
  ASSERT_TRUE(a.ok) << a.json;
  std::string got;
  // The command answers without waiting for the script to finish, so the record is polled for up
  // to 500 times 10 ms of real time. An empty first line means the file is not there or not yet
  // written.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::ifstream in(record);
    std::getline(in, got);
    if (got.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got, folder.string()) << "one argument, the folder, spaces and all";
}

// The menu is never started or shown here: the page still gets a well-formed payload with no rows
// and a null strip, and closing with nothing open succeeds.
TEST(CtxProgram, PageCloseAndPayload) {
  ProgramRig r;
  auto a = r.call("get_ctx_menu");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"rows":[],"strip":null})");
  EXPECT_TRUE(r.call("ctx_close").ok);
}

}  // namespace
}  // namespace tavix::ctxmenu

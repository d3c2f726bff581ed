// The rows as the program routes them: a program on a fake desktop with a
// window control (pointer, focus) but no dock strip.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "pagewin/page_windows.h"
#include "pagewin/module/module.h"
#include "platform/fake_shell.h"
#include "platform/fake_window_control.h"
#include "support/test_program.h"

namespace tavix::pagewin {
namespace {

using nlohmann::json;

struct ProgramWithControl {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeWindowControl* control = nullptr;
  std::unique_ptr<app::Program> program;

  ProgramWithControl() {
    platform::Desktop d;
    d.shell = &shell;
    auto c = std::make_unique<platform::FakeWindowControl>(shell);
    control = c.get();
    control->set_pointer(std::pair{300, 200});
    d.windows = std::move(c);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), tavix::testing::paths_in(dir), std::move(o));
    platform::WindowOptions dock;
    dock.label = "dock";
    (void)shell.create_window(dock);
  }
  tavix::testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}",
                                            const std::string& window = "dock") {
    auto a = tavix::testing::call(*program, name, payload, window);
    shell.run_posted();
    return a;
  }
};

TEST(MenuCommands, RowsOfAnItemTheChooserAndWhatStaysStored) {
  ProgramWithControl p;
  EXPECT_EQ(p.call("get_dock_menu").json, "[]");
  auto items = json::parse(p.call("list_items").json);  // the two seed items
  ASSERT_FALSE(items.empty());
  std::string id = items[0]["id"];

  auto shown = p.call("open_dock_menu", json({{"id", id}, {"y", 40}, {"dpr", 1.5}, {"fromDock", true}}).dump());
  ASSERT_TRUE(shown.ok) << shown.json;
  auto rows = json::parse(p.call("get_dock_menu").json);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows.back()["label"], "隐藏图标（Ctrl+Alt+点击）");
  EXPECT_TRUE(p.shell.window("dockmenu")->visible);

  // An unknown id changes nothing; a wrongly typed y is refused before anything.
  EXPECT_EQ(p.call("open_dock_menu", R"({"id":"nope"})").json, "\"图标不存在\"");
  EXPECT_FALSE(p.call("open_dock_menu", R"({"y":"40"})").ok);
  EXPECT_EQ(json::parse(p.call("get_dock_menu").json), rows);

  // Hidden: the rows stay for the next read.
  p.program->panels().record_shown_at("dockmenu", p.program->clock().now());
  EXPECT_EQ(p.call("close_window", R"({"label":"dockmenu"})").json, "null");
  EXPECT_FALSE(p.shell.window("dockmenu")->visible);
  EXPECT_EQ(json::parse(p.call("get_dock_menu").json), rows);

  EXPECT_TRUE(p.call("open_dock_menu").ok);
  EXPECT_EQ(p.call("get_dock_menu").json, "[]");
  EXPECT_TRUE(p.call("open_app_menu", R"({"path":"/opt/x"})").ok);
  EXPECT_EQ(json::parse(p.call("get_dock_menu").json).size(), 2u);
  EXPECT_FALSE(p.call("open_app_menu").ok);
}

// The page draws a showing from the rows its __onShow is handed: they must be
// what get_dock_menu answers for that showing, the chooser's empty list too,
// and a later showing's rows must not be those of an earlier one.
TEST(MenuCommands, EachShowingHandsThePageTheRowsGetDockMenuAnswers) {
  ProgramWithControl p;
  constexpr std::string_view kHead = "window.__onShow && window.__onShow(";
  auto handed = [&p, kHead]() -> json {
    auto evals = p.shell.evals("dockmenu");
    if (evals.empty()) return "no evaluation";
    const std::string& last = evals.back();
    if (last.rfind(kHead, 0) != 0 || last.back() != ')') return last;
    return json::parse(last.substr(kHead.size(), last.size() - kHead.size() - 1));
  };
  auto items = json::parse(p.call("list_items").json);
  ASSERT_FALSE(items.empty());
  std::string id = items[0]["id"];

  ASSERT_TRUE(p.call("open_dock_menu", json({{"id", id}, {"y", 40}, {"dpr", 1}, {"fromDock", true}}).dump()).ok);
  json rows = json::parse(p.call("get_dock_menu").json);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(handed(), rows);

  ASSERT_TRUE(p.call("open_app_menu", R"({"path":"/opt/a \"b\"  "})").ok);
  json app_rows = json::parse(p.call("get_dock_menu").json);
  EXPECT_EQ(app_rows.size(), 2u);
  EXPECT_EQ(handed(), app_rows);

  ASSERT_TRUE(p.call("open_dock_menu").ok);
  EXPECT_EQ(handed(), json::array());
}

TEST(MenuCommands, CloseWindowClosesOtherWindowsAndCopyEvaluatesInTheCaller) {
  ProgramWithControl p;
  platform::WindowOptions o;
  o.label = "editor";
  ASSERT_TRUE(p.shell.create_window(o).ok());
  EXPECT_EQ(p.call("close_window", R"({"label":"editor"})").json, "null");
  EXPECT_FALSE(p.shell.has_window("editor"));
  EXPECT_EQ(p.call("close_window", R"({"label":"editor"})").json, "null");

  ASSERT_TRUE(p.shell.create_window(platform::WindowOptions{.label = "dockmenu"}).ok());
  EXPECT_EQ(p.call("ctx_copy_text", R"({"text":"a\"b</script>\u2028"})", "dockmenu").json, "null");
  auto evals = p.shell.evals("dockmenu");
  ASSERT_EQ(evals.size(), 1u);
  EXPECT_EQ(evals[0], copy_text_script("a\"b</script>\u2028"));
  EXPECT_NE(evals[0].find(R"(("a\"b</script>)"), std::string::npos);
  EXPECT_TRUE(p.shell.evals("dock").empty());
}

TEST(EditorCommands, GettersReadWhatOpenEditorStored) {
  ProgramWithControl p;
  EXPECT_EQ(p.call("get_edit_target").json, "null");
  EXPECT_EQ(p.call("get_editor_prefill").json, "null");
  EXPECT_EQ(p.call("get_editor_view").json, "\"\"");
  ASSERT_TRUE(p.call("open_editor", R"({"command":"\"C:\\x\\sync.cmd\"","cwd":" "})").ok);
  EXPECT_EQ(p.call("get_editor_prefill").json,
            R"({"kind":"local","name":"sync","url":"","entry":"","command":"\"C:\\x\\sync.cmd\"","cwd":""})");
  EXPECT_TRUE(p.shell.window("editor")->visible);

  std::string id = json::parse(p.call("list_items").json)[0]["id"];
  ASSERT_TRUE(p.call("open_editor", json({{"id", id}, {"view", "log"}, {"url", "x.example"}}).dump()).ok);
  EXPECT_EQ(json::parse(p.call("get_edit_target").json)["id"], id);
  EXPECT_EQ(p.call("get_editor_prefill").json, "null");
  EXPECT_EQ(p.call("get_editor_view").json, "\"log\"");
  ASSERT_TRUE(p.call("open_editor", R"({"id":"nope"})").ok);
  EXPECT_EQ(p.call("get_edit_target").json, "null");
}

TEST(WindowCommands, CallingWindowSettingsViewAndDownloads) {
  ProgramWithControl p;
  ASSERT_TRUE(p.call("open_settings", R"({"view":"market"})").ok);
  EXPECT_EQ(p.call("get_settings_view").json, "\"market\"");
  EXPECT_TRUE(p.call("open_downloads", R"({"y":null,"dpr":null})").ok);
  EXPECT_TRUE(p.shell.window("downloads")->visible);

  platform::WindowOptions o;
  o.label = "note_1";
  ASSERT_TRUE(p.shell.create_window(o).ok());
  EXPECT_EQ(p.call("note_resize", R"({"w":50,"h":50})", "note_1").json, "null");
  EXPECT_EQ(p.shell.window("note_1")->rect.width, 120);
  EXPECT_EQ(p.call("clip_edit_layout", "{}", "note_1").json, R"({"maximized":false,"onTop":false})");
  EXPECT_EQ(p.call("set_clip_edit_layout", R"({"onTop":true})", "note_1").json, R"({"maximized":false,"onTop":true})");
  EXPECT_EQ(p.call("close_note", "{}", "note_1").json, "null");
  EXPECT_FALSE(p.shell.has_window("note_1"));
  EXPECT_FALSE(p.call("close_note", "{}", "").ok);  // not a whole window

  // No clipboard entry has these ids.
  EXPECT_EQ(p.call("open_clip_edit", R"({"id":"x"})").json, "\"这条记录已经不在了\"");
  EXPECT_EQ(p.call("open_note", R"({"id":"x"})").json, "\"这条记录已经不在了\"");
  EXPECT_EQ(p.call("pick_media_dir").json, "null");  // no dialogs on this desktop
}

}  // namespace
}  // namespace tavix::pagewin

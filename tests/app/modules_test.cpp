// The program's module list as a whole: the rows of the modules without a
// table of their own, record answers in declaration order, and the setup
// services reading the stored preferences and placement.
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "conf/module/module.h"
#include "keys/keys.h"
#include "core/fileio.h"
#include "i18n/i18n.h"
#include "platform/fake_shell.h"
#include "prefs/prefs_file.h"
#include "records/dock.h"
#include "store/window_state.h"
#include "support/test_program.h"
#include "text/split.h"

namespace tavix::app {
namespace {
using nlohmann::json;

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TAVIX_E2E");
    std::filesystem::create_directories(cfg());
  }

  std::filesystem::path cfg() const { return rig_.config(); }
  void write_prefs_text(const std::string& text) {
    std::ofstream(cfg() / "prefs.json", std::ios::binary) << text;
  }

  // The page's view of one call through the program's dispatcher: ok and
  // the JSON text it resolves with, or the error text it rejects with.
  struct Answer {
    bool ok = false;
    std::string text;
  };
  Answer call(const std::string& name, const json& payload) {
    auto a = rig_.call(name, payload.dump(), "settings");
    if (a.ok) return {true, a.json};
    json v = json::parse(a.json, nullptr, false);
    return {false, v.is_string() ? v.get<std::string>() : a.json};
  }

  tavix::testing::ProgramRig rig_;
};

TEST_F(ModulesTest, RecordsKeepTheirMemberOrder) {
  rig_.program->ui().theme_pref.store(0);
  EXPECT_EQ(call("i18n_boot", json::object()).text, R"({"lang":"zh","theme":"dark","dict":{}})");
  EXPECT_EQ(call("vault_state", json::object()).text,
            R"({"exists":false,"locked":true,"count":0,"groups":[],"lockMinutes":10,"clipClear":30})");
  auto prefs = call("get_prefs", json::object());
  ASSERT_TRUE(prefs.ok);
  EXPECT_EQ(prefs.text, write_compact(prefs::load_prefs(cfg())));
  EXPECT_EQ(call("get_dock_target", json::object()).text, R"({"edge":"right","monitor":0})");
  EXPECT_EQ(call("list_screens", json::object()).text, "[]");
  EXPECT_EQ(call("search_keys", json{{"names", {"VS Code", ""}}}).text,
            R"([{"py":["vscode"],"initials":["vc"]},{"py":[],"initials":[]}])");
  auto conf = call("config_files", json::object());
  ASSERT_TRUE(conf.ok) << conf.text;
  EXPECT_EQ(conf.text.rfind(R"({"groups":[{"label":)", 0), 0u) << conf.text;
}

TEST_F(ModulesTest, MinimizeOnBlurGoesThroughTheStoredPreferences) {
  write_prefs_text(R"({"minimizeOnBlur":"vault, ,search"})");
  EXPECT_EQ(call("panel_minimize_on_blur_state", {{"label", "search"}}).text, "true");
  EXPECT_EQ(call("panel_minimize_on_blur_state", {{"label", "clipboard"}}).text, "false");

  auto a = call("set_panel_minimize_on_blur", {{"label", "search"}, {"on", false}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(prefs::load_prefs(cfg()).minimizeOnBlur, "vault");
  ASSERT_TRUE(call("set_panel_minimize_on_blur", {{"label", "search"}, {"on", true}}).ok);
  ASSERT_TRUE(call("set_panel_minimize_on_blur", {{"label", "search"}, {"on", true}}).ok);
  std::string list = prefs::load_prefs(cfg()).minimizeOnBlur;
  EXPECT_EQ(list.find("search"), list.rfind("search")) << list;  // once
  EXPECT_TRUE(text::comma_list_has(list, "vault")) << list;
  EXPECT_EQ(call("panel_minimize_on_blur_state", {{"label", "search"}}).text, "true");

  // Not a panel: refused before anything is read or written.
  std::string before = read_file(cfg() / "prefs.json").bytes;
  auto bad = call("set_panel_minimize_on_blur", {{"label", "Search"}, {"on", true}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "unknown panel: Search");
  EXPECT_EQ(read_file(cfg() / "prefs.json").bytes, before);
}

TEST_F(ModulesTest, OneFieldSwitchesWriteTheirPreference) {
  ASSERT_TRUE(call("set_file_match_path", {{"on", true}}).ok);
  ASSERT_TRUE(call("set_file_clear_on_show", {{"on", true}}).ok);
  auto rail = call("set_notebook_rail", {{"on", true}});
  ASSERT_TRUE(rail.ok) << rail.text;  // the notebook panel is closed: nothing to place
  AppPrefs p = prefs::load_prefs(cfg());
  EXPECT_TRUE(p.fileMatchPath);
  EXPECT_TRUE(p.fileClearOnShow);
  EXPECT_TRUE(p.notebookRail);
  ASSERT_TRUE(call("set_file_match_path", {{"on", false}}).ok);
  EXPECT_FALSE(prefs::load_prefs(cfg()).fileMatchPath);

  auto typed = call("set_file_match_path", {{"on", "yes"}});
  EXPECT_FALSE(typed.ok);
  EXPECT_EQ(typed.text.rfind("invalid args `on` for command `set_file_match_path`", 0), 0u) << typed.text;
}

TEST_F(ModulesTest, SmallCommandsWithoutTheirFeature) {
  EXPECT_EQ(call("search_context", json::object()).text, "null");
  // The capture flag is stored (the settings window clears it on close).
  EXPECT_EQ(call("set_edge_hotkey_capture", {{"on", true}}).text, "null");
  EXPECT_TRUE(rig_.program->keys().edge_capture());
  EXPECT_EQ(call("set_edge_hotkey_capture", {{"on", false}}).text, "null");
  EXPECT_FALSE(rig_.program->keys().edge_capture());
  // The stored media password is forgotten; without one, still null.
  const auto mediaweb = rig_.dir.path() / "local" / "mediaweb.json";
  std::filesystem::create_directories(mediaweb.parent_path());
  std::ofstream(mediaweb) << R"({"salt":"s","hash":"h"})";
  EXPECT_EQ(call("clear_media_password", json::object()).text, "null");
  EXPECT_FALSE(std::filesystem::exists(mediaweb));
  EXPECT_EQ(call("clear_media_password", json::object()).text, "null");
  // The generator needs no vault: answered by the dispatcher with none.
  json all = {{"len", 20}, {"upper", true}, {"lower", true}, {"digits", true}, {"symbols", true}};
  auto gen = call("vault_gen_password", all);
  EXPECT_TRUE(gen.ok) << gen.text;
  EXPECT_EQ(gen.text.size(), 22u) << gen.text;
  auto missing = call("ctx_explorer_terminal", {{"path", (cfg() / "gone").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text.rfind(tr_fmt("那个文件夹不在了：{path}", {{"path", ""}}), 0), 0u) << missing.text;
  auto browser = call("open_in_browser", {{"browser", "Chrome"}, {"url", "example.com"}});
  EXPECT_FALSE(browser.ok);
  EXPECT_EQ(browser.text, tr_fmt("不认识的浏览器：{browser}", {{"browser", "Chrome"}}));
}

TEST_F(ModulesTest, SetupReadsLanguageThemeAndPlacementFromTheFiles) {
  const kernel::SetupServices& s = rig_.program->setup_services();
  const kernel::AppHandle& app = rig_.program->handle();
  platform::WindowOptions dock;
  dock.label = "dock";
  ASSERT_TRUE(rig_.shell.create_window(dock).ok());

  struct Row {
    const char* lang;
    const char* locale;
    bool english;
  };
  const Row rows[] = {
      {"zh", "en_US.UTF-8", false}, {"en", "zh_CN.UTF-8", true},     {"system", "zh_TW.UTF-8", false},
      {"ZH", "de_DE.UTF-8", true},  {"english", "zh_CN.UTF-8", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lang);
    // A program of a user with that locale.
    app::ProgramOptions o;
    const std::string locale = r.locale;
    o.env = [locale](std::string_view name) -> std::optional<std::string> {
      if (name == "LC_ALL") return locale;
      return std::nullopt;
    };
    tavix::testing::ProgramRig user(std::move(o));
    std::filesystem::create_directories(user.config());
    std::ofstream(user.config() / "prefs.json") << std::string(R"({"lang":")") + r.lang + R"(","theme":"light"})";
    ASSERT_TRUE(user.shell.create_window(dock).ok());
    ASSERT_TRUE(kernel::setup_app(user.program->handle(), user.program->setup_services()).ok());
    EXPECT_EQ(user.program->ui().english.load(), r.english);
    EXPECT_EQ(user.program->ui().theme_pref.load(), 1);
  }
  // The rig's own program was not touched by theirs.
  EXPECT_FALSE(rig_.program->ui().english.load());
  EXPECT_EQ(rig_.program->ui().theme_pref.load(), 2);

  // Without the dock bar the stored placement is used as it stands and the
  // file is not rewritten.
  DockSettings stored{DockEdge::Left, 3, std::nullopt};
  ASSERT_TRUE(store::save_dock_settings(cfg(), stored).ok());
  std::string text = read_file(store::settings_path(cfg())).bytes;
  kernel::DockPlacement place = s.reconcile_placement(app);
  EXPECT_EQ(place.edge, "left");
  EXPECT_EQ(place.monitor, 3u);
  EXPECT_EQ(read_file(store::settings_path(cfg())).bytes, text);
}

}  // namespace
}  // namespace tavix::app

/*
 * Calls the preference commands by name, with JSON going in and JSON or an error coming out. SetUp
 * installs the module into the rig and freezes the command table; call then looks up the row,
 * reads the arguments and runs the handler, and passes on the first error. Lasting effects are
 * checked by loading the stored record afterwards.
 */
#include "prefs/module/module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "prefs/support.h"
#include "support/wiring_rig.h"

namespace tavix::prefs {
namespace {
using tavix::prefs::testing::cfg;

using nlohmann::json;
using testing::PrefsTest;

class PrefsCommands : public PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
    // app_ holds only a pointer to the rig's steps; it stays valid through the test because rig_
    // is a member of the same fixture.
    app_.apply = &rig_.apply;
    auto w = rig_.wiring(app_);
    install(w);
    // Has to follow install, which registers the rows that call looks up.
    rig_.commands.freeze();
  }
  // Runs a command the way the dispatcher does: arguments first, then the handler.
  Result<json> call(const std::string& name, const json& payload) {
    const kernel::CommandRow* row = rig_.commands.find(name);
    // An unknown name gives an error result just as a refusal does, so only the message tells the
    // two apart.
    if (!row) return err("no row " + name);
    auto args = kernel::read_args(*row, &payload, "settings");
    if (!args.ok()) return Error{args.error()};
    kernel::CallContext ctx{app_, name, "settings"};
    return row->handler(ctx, *args);
  }
  tavix::testing::WiringRig rig_;
};

TEST_F(PrefsCommands, GetPrefsAnswersTheCompactRecord) {
  auto r = call("get_prefs", json::object());
  ASSERT_TRUE(r.ok());
  // The record's own text, members in declaration order (not re-sorted).
  auto text = kernel::as_json_text(*r);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, write_compact(default_prefs()));
  json v = json::parse(*text);
  EXPECT_EQ(v.size(), 59u);
  EXPECT_EQ(v["iconSize"], 34);
  EXPECT_EQ(v["searchEngines"].size(), 3u);
  EXPECT_FALSE(v.contains("searchEngine"));
  // nlohmann's default object type sorts its keys, so text equal to dump() would mean that the
  // declaration order was lost.
  EXPECT_NE(*text, v.dump());  // byte order would differ
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PrefsCommands, SavePrefsStoresTheWholeRecordAndRefusesBadOnes) {
  json p = json::parse(write_compact(default_prefs()));
  p["iconSize"] = 80;
  auto r = call("save_prefs", json{{"prefs", p}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->is_null());
  // The 80 is not refused but brought down to the limit of 56.
  EXPECT_EQ(load_prefs(cfg()).iconSize, 56u);

  // A port of 70000, by contrast, is refused as a bad argument, and the record stored before keeps
  // its 56.
  auto bad = call("save_prefs", json{{"prefs", {{"phonePort", 70000}}}});
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // detail after it open.
  EXPECT_EQ(bad.error().rfind("invalid args `prefs` for command `save_prefs`: ", 0), 0u) << bad.error();
  EXPECT_EQ(load_prefs(cfg()).iconSize, 56u);
}

TEST_F(PrefsCommands, ASaveLeavesTheSyncKeyReadableByTheUserOnly) {
  // A prefs.json an earlier version left open to other users.
  std::string old_text = write_pretty(default_prefs());
  ASSERT_TRUE(write_file_atomic(file(), old_text, {.fsync = false, .mode = 0644}).ok());
  json p = json::parse(write_compact(default_prefs()));
  p["syncKey"] = "k-123";
  auto r = call("save_prefs", json{{"prefs", p}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(load_prefs(cfg()).syncKey, "k-123");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // So does a one-field writer.
  ASSERT_TRUE(write_file_atomic(file(), old_text, {.fsync = false, .mode = 0644}).ok());
  // Without the reset to 0644 just before, the 0600 left by the first save would satisfy the check
  // below by itself.
  ASSERT_TRUE(call("set_file_preview", json{{"on", false}}).ok());
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PrefsCommands, OneFieldCommands) {
  EXPECT_TRUE(call("set_file_preview", {{"on", false}}).ok());
  EXPECT_TRUE(call("set_search_width", {{"width", "half"}}).ok());
  EXPECT_TRUE(call("set_panel_pinned", {{"label", "vault"}, {"pinned", true}}).ok());
  // Panel labels are case-sensitive, and the refused one leaves no trace: the stored list is just
  // "vault" at the end.
  EXPECT_EQ(call("set_panel_pinned", {{"label", "Vault"}, {"pinned", true}}).error(), "unknown panel: Vault");
  EXPECT_EQ(*call("set_edge_hotkey", {{"side", "left"}, {"chord", "ctrl+win+k"}}), json("Ctrl+Win+K"));
  // Text that is no chord is not an error here; the command succeeds and answers the "off" it
  // stored.
  EXPECT_EQ(*call("set_long_press", {{"chord", "nonsense"}}), json("off"));
  EXPECT_TRUE(call("set_notebook_dir", {{"dir", "/srv/n"}}).ok());
  // A relative folder is refused, so the /srv/n set before it must still be stored.
  EXPECT_FALSE(call("set_notebook_dir", {{"dir", "n"}}).ok());
  AppPrefs p = load_prefs(cfg());
  EXPECT_FALSE(p.filePreview);
  EXPECT_EQ(p.searchWidth, "half");
  EXPECT_EQ(p.pinnedPanels, "vault");
  EXPECT_EQ(p.edgeHotkeyLeft, "Ctrl+Win+K");
  EXPECT_EQ(p.notebookDir, "/srv/n");

  auto side = call("set_edge_hotkey", {{"side", "top"}, {"chord", "Ctrl+K"}});
  ASSERT_FALSE(side.ok());
  EXPECT_EQ(side.error().rfind("invalid args `side` for command `set_edge_hotkey`: unknown variant", 0), 0u)
      << side.error();
}

TEST_F(PrefsCommands, ParseChord) {
  EXPECT_EQ(*call("parse_chord", {{"text", "ctrl+alt+k"}}), json("Ctrl+Alt+K"));
  // Ctrl+Win fails both ways but for different reasons: as a held pair because of the pair itself,
  // and with a null hold because a chord needs a key besides its modifiers. Ctrl+Alt shows that a
  // pair of modifiers can pass when held.
  auto pair = call("parse_chord", {{"text", "Ctrl+Win"}, {"hold", true}});
  ASSERT_FALSE(pair.ok());
  EXPECT_NE(pair.error().find("Windows 常常只送出一个键"), std::string::npos);
  auto no_key = call("parse_chord", {{"text", "Ctrl+Win"}, {"hold", nullptr}});
  ASSERT_FALSE(no_key.ok());
  EXPECT_NE(no_key.error().find("只有修饰键"), std::string::npos);
  EXPECT_EQ(*call("parse_chord", {{"text", "Ctrl+Alt"}, {"hold", true}}), json("Ctrl+Alt"));
}

}  // namespace
}  // namespace tavix::prefs

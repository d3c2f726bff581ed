// The select menu's page commands through the program's own dispatcher.
#include <gtest/gtest.h>

#include <fstream>

#include "app/program.h"
#include "selectmenu/select_program.h"
#include "support/quiet_log.h"
#include "support/test_program.h"

namespace tavix::selectmenu {
namespace {

TEST(SelectCommands, PayloadCloseAndRun) {
  tavix::testing::QuietLog quiet;
  tavix::testing::ProgramRig rig;
  // Before any drag: null, and the page stays empty.
  auto p = rig.call("select_payload");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.json, "null");
  // Closing a hidden stack answers null.
  auto c = rig.call("select_close");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.json, "null");
  // The verb is checked again here, whatever the card said.
  auto r = rig.call("select_run", R"({"kind":"Copy","value":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("认不出的动作：Copy"), std::string::npos) << r.json;
  auto u = rig.call("select_run", R"({"kind":"open_url","value":"ftp://x.cn"})");
  EXPECT_FALSE(u.ok);
  EXPECT_NE(u.json.find("只支持 http/https 链接"), std::string::npos) << u.json;
  // A payload shown last is what select_payload answers.
  rig.program->select_menu().menu().state().set_payload({"t", {{"s", "l", "copy", "v", "#fff"}}});
  auto q = rig.call("select_payload");
  EXPECT_EQ(q.json, R"({"text":"t","cards":[{"source":"s","label":"l","kind":"copy","value":"v","accent":"#fff"}]})");
}

TEST(SelectCommands, SavedSettingsReachTheMenu) {
  tavix::testing::QuietLog quiet;
  tavix::testing::ProgramRig rig;
  auto& s = rig.program->select_menu().menu().state();
  EXPECT_FALSE(s.enabled.load());
  auto prefs = rig.call("get_prefs");
  ASSERT_TRUE(prefs.ok);
  std::string body = prefs.json;
  auto at = body.find("\"selectMenu\":false");
  ASSERT_NE(at, std::string::npos);
  body.replace(at, std::string("\"selectMenu\":false").size(), "\"selectMenu\":true");
  at = body.find("\"selectMenuExclude\":\"\"");
  ASSERT_NE(at, std::string::npos);
  body.replace(at, std::string("\"selectMenuExclude\":\"\"").size(), "\"selectMenuExclude\":\" Gedit ,,xterm\"");
  auto saved = rig.call("save_prefs", "{\"prefs\":" + body + "}");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_TRUE(s.enabled.load());
  EXPECT_EQ(s.exclude(), (std::vector<std::string>{"gedit", "xterm"}));
}

}  // namespace
}  // namespace tavix::selectmenu

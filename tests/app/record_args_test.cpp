// Record arguments as the page sends them, through the program's own
// dispatcher: how a repeated key, a missing key, a null and a partial record
// read, and the texts the page gets back.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "prefs/prefs_file.h"
#include "prefs/sanitize.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {
using nlohmann::json;

class RecordArgsTest : public ::testing::Test {
 protected:
  // ok and the JSON text resolved, or the rejection text.
  std::pair<bool, std::string> call(const std::string& name, const std::string& payload) {
    auto a = rig_.call(name, payload, "settings");
    if (a.ok) return {true, a.json};
    json v = json::parse(a.json, nullptr, false);
    return {false, v.is_string() ? v.get<std::string>() : a.json};
  }
  tavix::testing::ProgramRig rig_;
};

TEST_F(RecordArgsTest, RejectionTexts) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {"save_item", R"({"item":{}})", "invalid args `item` for command `save_item`: missing field `name`"},
      {"save_item", R"({})",
       "invalid args `item` for command `save_item`: command save_item missing required key item"},
      {"save_prefs", R"({"prefs":null})",
       "invalid args `prefs` for command `save_prefs`: invalid type: null, expected struct AppPrefs"},
      {"save_prefs", R"({})",
       "invalid args `prefs` for command `save_prefs`: command save_prefs missing required key prefs"},
      {"apply_sync_state", R"({"items":[],"icons":{},"blobs":[],"updatedAt":""})",
       "invalid args `blobs` for command `apply_sync_state`: invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.payload);
    auto [ok, text] = call(c.command, c.payload);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, c.error);
  }
}

TEST_F(RecordArgsTest, RepeatedKeysInAPayloadKeepTheLastValue) {
  // A page message is one generic value first: the last name wins (the
  // files, read strictly, refuse a repeat instead).
  auto [ok, id] = call("save_item", R"({"item":{"name":"first","url":"a.com","name":"second"}})");
  ASSERT_TRUE(ok) << id;
  auto [listed, items] = call("list_items", "{}");
  ASSERT_TRUE(listed);
  EXPECT_NE(items.find(R"("name":"second")"), std::string::npos) << items;
  EXPECT_EQ(items.find(R"("name":"first")"), std::string::npos) << items;

  auto [saved, text] = call("save_prefs", R"({"prefs":{"iconSize":30,"iconSize":40}})");
  ASSERT_TRUE(saved) << text;
  EXPECT_EQ(prefs::load_prefs(rig_.config()).iconSize, 40u);
}

TEST_F(RecordArgsTest, APartialPrefsRecordTakesTheDefaultsForTheRest) {
  auto [ok, text] = call("save_prefs", R"({"prefs":{"iconSize":48}})");
  ASSERT_TRUE(ok) << text;
  AppPrefs stored = prefs::load_prefs(rig_.config());
  AppPrefs want = default_prefs();
  want.iconSize = 48;
  want.searchEngines.clear();  // an absent engine list reads as an empty one
  EXPECT_EQ(write_compact(stored), write_compact(prefs::sanitize_prefs(want)));
}

}  // namespace
}  // namespace tavix::app

// The rows of the item, undo and sync commands: their argument checks.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_program.h"

namespace tavix::store {
namespace {
using nlohmann::json;

TEST(StoreCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  tavix::testing::ProgramRig rig;
  struct Case {
    const char* cmd;
    const char* payload;
    const char* error;  // "" when the arguments are accepted
  };
  const Case cases[] = {
      {"save_item", R"({"item":{"id":"x"}})",
       "invalid args `item` for command `save_item`: missing field `name`"},
      {"save_item", R"({"item":{"name":"n","zzz":1}})", ""},
      // Any value reaches the apply, which keeps icons.json when it is not an index.
      {"apply_sync_state", R"({"items":[],"icons":[],"blobs":{},"updatedAt":""})", ""},
      {"apply_sync_state", R"({"items":[],"icons":{},"blobs":{"a":1},"updatedAt":""})",
       "invalid args `blobs` for command `apply_sync_state`: invalid type: integer `1`, expected a string"},
      {"apply_sync_state", R"({"items":[{"id":"x"}],"icons":[],"blobs":{},"updatedAt":""})",
       "invalid args `items` for command `apply_sync_state`: missing field `name`"},
      {"apply_sync_state", R"({"items":[["i","n"]],"icons":{},"blobs":{"a":"b"},"updatedAt":"u"})", ""},
      // A server's value of another type is refused whole, never read as empty.
      {"apply_sync_state", R"({"items":"zzz","icons":{},"blobs":{},"updatedAt":""})",
       "invalid args `items` for command `apply_sync_state`: "},
      {"apply_sync_state", R"({"items":null,"icons":{},"blobs":{},"updatedAt":""})",
       "invalid args `items` for command `apply_sync_state`: "},
      {"apply_sync_state", R"({"items":[],"icons":{},"blobs":"zzz","updatedAt":""})",
       "invalid args `blobs` for command `apply_sync_state`: "},
      {"apply_sync_state", R"({"items":[],"icons":{},"blobs":{},"updatedAt":5})",
       "invalid args `updatedAt` for command `apply_sync_state`: "},
      {"set_sync_meta", R"({"serverRev":"3"})", "invalid args `serverRev` for command `set_sync_meta`: "},
      {"set_sync_meta", R"({"status":null})", ""},
      {"set_item_hidden", R"({"id":"a"})", "invalid args `hidden` for command `set_item_hidden`: "},
      {"reorder_items", R"({"ids":["a",1]})", "invalid args `ids` for command `reorder_items`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.payload);
    auto a = rig.call(c.cmd, c.payload);
    if (std::string(c.error).empty()) {
      // Accepted arguments reach the handler: whatever it answers is not an argument error.
      EXPECT_EQ(a.json.find("invalid args"), std::string::npos) << a.json;
    } else {
      ASSERT_FALSE(a.ok);
      std::string text = json::parse(a.json).get<std::string>();
      EXPECT_EQ(text.substr(0, std::string(c.error).size()), c.error);
    }
  }
  for (const char* name : {"list_items", "save_item", "delete_item", "reorder_items", "set_item_hidden", "get_history",
                           "undo", "get_sync_meta", "set_sync_meta", "get_sync_state", "apply_sync_state", "sync_command"})
    EXPECT_NE(rig.program->table().find(name), nullptr) << name;
}

// The machine's name a peer sees comes from the environment the program
// was given, not from the process's.
TEST(StoreCommandsTest, PeersSeeTheComputerNameOfTheProgramsEnvironment) {
  app::ProgramOptions o;
  o.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "COMPUTERNAME") return "  Desk 7 ";
    return std::nullopt;
  };
  tavix::testing::ProgramRig rig(std::move(o));
  auto a = rig.call("get_sync_state", R"({"need":[]})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(json::parse(a.json)["device"], "Desk 7");
}

// Records reach the page as their own compact text, members in declaration
// order, not re-sorted by a generic JSON value.
TEST(StoreCommandsTest, RecordsAnswerInDeclarationOrder) {
  tavix::testing::ProgramRig rig;
  auto text_of = [&](const char* name, const json& payload) -> std::string {
    auto a = rig.call(name, payload.dump());
    return a.ok ? a.json : "rejected: " + a.json;
  };
  EXPECT_EQ(text_of("get_sync_meta", json::object()),
            R"({"updatedAt":"","serverRev":0,"lastSyncAt":"","peers":0,"status":"","error":""})");
  EXPECT_EQ(text_of("set_sync_meta", json{{"status", "connected"}, {"peers", 2}}),
            R"({"updatedAt":"","serverRev":0,"lastSyncAt":"","peers":2,"status":"connected","error":""})");
  EXPECT_EQ(text_of("get_history", json::object()), "[]");
  // The files went to the program's folder, not to the environment's.
  EXPECT_TRUE(std::filesystem::exists(rig.config() / "sync.json"));
}

}  // namespace
}  // namespace tavix::store

// The rows of the item, undo and sync commands: their argument checks.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "store/commands/store_commands.h"
#include "support/temp_dir.h"

namespace tavix::store {
namespace {
using nlohmann::json;

TEST(StoreCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
  app::CommandTable t;
  register_store_commands(t);
  t.freeze();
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
       "invalid args `blobs` for command `apply_sync_state`: invalid type: number, expected a string"},
      {"apply_sync_state", R"({"items":[{"id":"x"}],"icons":[],"blobs":{},"updatedAt":""})",
       "invalid args `items` for command `apply_sync_state`: missing field `name`"},
      {"apply_sync_state", R"({"items":[["i","n"]],"icons":{},"blobs":{"a":"b"},"updatedAt":"u"})", ""},
      {"set_sync_meta", R"({"serverRev":"3"})", "invalid args `serverRev` for command `set_sync_meta`: "},
      {"set_sync_meta", R"({"status":null})", ""},
      {"set_item_hidden", R"({"id":"a"})", "invalid args `hidden` for command `set_item_hidden`: "},
      {"reorder_items", R"({"ids":["a",1]})", "invalid args `ids` for command `reorder_items`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.payload);
    const app::CommandRow* row = t.find(c.cmd);
    ASSERT_NE(row, nullptr);
    json payload = json::parse(c.payload);
    auto args = app::read_args(*row, &payload, "dock");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(args.ok()) << args.error();
    } else {
      ASSERT_FALSE(args.ok());
      EXPECT_EQ(args.error().substr(0, std::string(c.error).size()), c.error);
    }
  }
  for (const char* name : {"list_items", "save_item", "delete_item", "reorder_items", "set_item_hidden", "get_history",
                           "undo", "get_sync_meta", "set_sync_meta", "get_sync_state", "apply_sync_state", "sync_command"})
    EXPECT_NE(t.find(name), nullptr) << name;
}

// Records reach the page as their own compact text, members in declaration
// order, not re-sorted by a generic JSON value.
TEST(StoreCommandsTest, RecordsAnswerInDeclarationOrder) {
  tavix::testing::TempDir dir;
  const char* before = std::getenv("TAVIX_CONFIG_DIR");
  std::string saved = before ? before : "";
  ::setenv("TAVIX_CONFIG_DIR", dir.path().c_str(), 1);
  app::CommandTable t;
  register_store_commands(t);
  t.freeze();
  auto text_of = [&](const char* name, const json& payload) -> std::string {
    const app::CommandRow* row = t.find(name);
    if (!row) return "no row";
    auto args = app::read_args(*row, &payload, "settings");
    if (!args.ok()) return args.error();
    app::CallContext c;
    c.command = name;
    auto r = row->handler(c, *args);
    if (!r.ok()) return r.error();
    return app::as_json_text(*r).value_or("not a record text: " + r->dump());
  };
  EXPECT_EQ(text_of("get_sync_meta", json::object()),
            R"({"updatedAt":"","serverRev":0,"lastSyncAt":"","peers":0,"status":"","error":""})");
  EXPECT_EQ(text_of("set_sync_meta", json{{"status", "connected"}, {"peers", 2}}),
            R"({"updatedAt":"","serverRev":0,"lastSyncAt":"","peers":2,"status":"connected","error":""})");
  EXPECT_EQ(text_of("get_history", json::object()), "[]");
  if (before)
    ::setenv("TAVIX_CONFIG_DIR", saved.c_str(), 1);
  else
    ::unsetenv("TAVIX_CONFIG_DIR");
}

}  // namespace
}  // namespace tavix::store

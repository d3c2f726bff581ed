// The program object's item store: built from the program's folders alone,
// reached through the program's own dispatcher, with no environment set.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "store/item_store.h"
#include "support/test_program.h"

namespace tavix::store {
namespace {

TEST(ProgramStore, TheProgramsItemsLiveInItsOwnFolder) {
  ASSERT_EQ(std::getenv("TAVIX_CONFIG_DIR"), nullptr) << "this test runs without the environment's folders";
  tavix::testing::ProgramRig rig;
  auto saved = rig.call("save_item", R"({"item":{"name":"Alpha","url":"https://alpha.example/"}})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(rig.program->store().items_path(), rig.config() / "items.json");
  ASSERT_TRUE(std::filesystem::exists(rig.config() / "items.json"));
  auto listed = rig.call("list_items");
  ASSERT_TRUE(listed.ok);
  auto items = nlohmann::json::parse(listed.json);
  ASSERT_EQ(items.size(), 3u);  // the two seeds and the new one
  EXPECT_EQ(items[2]["name"], "Alpha");
  // The undo history is the program's own.
  EXPECT_EQ(rig.program->history().size(), 1u);
  EXPECT_TRUE(rig.call("undo").ok);
  EXPECT_EQ(nlohmann::json::parse(rig.call("list_items").json).size(), 2u);
}

TEST(ProgramStore, TwoProgramsDoNotShareAnything) {
  tavix::testing::ProgramRig a, b;
  ASSERT_TRUE(a.call("save_item", R"({"item":{"name":"Only in A","url":"https://a.example/"}})").ok);
  EXPECT_EQ(nlohmann::json::parse(a.call("list_items").json).size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(b.call("list_items").json).size(), 2u);
  EXPECT_EQ(b.program->history().size(), 0u);
}

}  // namespace
}  // namespace tavix::store

// The program object's vault: its file in the program's folder, reached
// through the program's dispatcher, with no environment set.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_program.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

TEST(ProgramVault, TheProgramsVaultLivesInItsOwnFolder) {
  ASSERT_EQ(std::getenv("TAVIX_CONFIG_DIR"), nullptr) << "this test runs without the environment's folders";
  tavix::testing::ProgramRig rig;
  auto state = nlohmann::json::parse(rig.call("vault_state").json);
  EXPECT_FALSE(state["exists"].get<bool>());
  auto created = rig.call("vault_create", R"({"password":"correct horse battery","confirm":"correct horse battery"})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_TRUE(std::filesystem::exists(rig.config() / "vault.json"));
  EXPECT_FALSE(rig.program->vault().vault_state().locked);
  ASSERT_TRUE(rig.call("vault_lock").ok);
  EXPECT_TRUE(rig.program->vault().vault_state().locked);
}

// A FIFO named vault.json has no writer: a plain open would wait for one for
// ever and hold the blocking job that answers the page.
TEST(ProgramVault, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  tavix::testing::ProgramRig rig;
  std::filesystem::create_directories(rig.config());
  const auto file = rig.config() / "vault.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto created = rig.call("vault_create", R"({"password":"correct horse battery","confirm":"correct horse battery"})");
  ASSERT_FALSE(created.ok) << created.json;
  EXPECT_EQ(nlohmann::json::parse(created.json), "读口令库失败：not a regular file");
  auto unlocked = rig.call("vault_unlock", R"({"password":"correct horse battery"})");
  ASSERT_FALSE(unlocked.ok) << unlocked.json;
  EXPECT_EQ(nlohmann::json::parse(unlocked.json), "读口令库失败：not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(file));  // left as it was
}

}  // namespace
}  // namespace tavix::vault

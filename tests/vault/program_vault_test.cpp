// The program object's vault: its file in the program's folder, reached
// through the program's dispatcher, with no environment set.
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

}  // namespace
}  // namespace tavix::vault

// The updater in the whole program, through the real dispatcher: the about
// box, the status, the product site taken from the program's environment,
// the starts and the exit step in their slots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/prefs.h"
#include "support/test_program.h"

namespace tavix::updater {
namespace {

TEST(UpdaterModule, AboutAndStatusThroughTheDispatcher) {
  app::ProgramOptions opts;
  opts.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  tavix::testing::ProgramRig rig(std::move(opts));
  auto about = rig.call("about_info");
  ASSERT_TRUE(about.ok) << about.json;
  auto a = nlohmann::json::parse(about.json);
  EXPECT_EQ(a["name"], "TavixDock");
  EXPECT_EQ(a["version"], TAVIX_TEST_PROJECT_VERSION);
  EXPECT_EQ(a["site"], kProductSiteUrl);
  EXPECT_FALSE(a["exe"].get<std::string>().empty());
  EXPECT_TRUE(a["devBuild"].is_boolean());

  auto status = rig.call("get_update");
  ASSERT_TRUE(status.ok) << status.json;
  auto s = nlohmann::json::parse(status.json);
  // Record order on the wire.
  EXPECT_EQ(status.json.find("{\"info\":null,\"latest\":\"\",\"current\":\""), 0u) << status.json;
  EXPECT_EQ(s["current"], TAVIX_TEST_PROJECT_VERSION);

  // Nothing downloaded: run_update is refused, download_update answers null.
  auto run = rig.call("run_update");
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.json.find("还没有下载安装包"), std::string::npos) << run.json;
  auto dl = rig.call("download_update");
  EXPECT_TRUE(dl.ok);
  EXPECT_EQ(dl.json, "null");

  for (const char* start : {"update_state", "push_update_status", "spawn_startup_update_check"})
    EXPECT_TRUE(rig.program->starts().has(start)) << start;
  EXPECT_TRUE(rig.program->exit_slots().has("stop_updater"));
}

TEST(UpdaterModule, ProductSiteOverrideIsReadByTheProgram) {
  app::ProgramOptions opts;
  opts.env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "TAVIX_PRODUCT_SITE") return std::string("http://127.0.0.1:9");
    return std::nullopt;
  };
  tavix::testing::ProgramRig rig(std::move(opts));
  EXPECT_EQ(rig.program->product_site(), "http://127.0.0.1:9");
  auto a = nlohmann::json::parse(rig.call("about_info").json);
  EXPECT_EQ(a["site"], "http://127.0.0.1:9");
  // A plain test program has none: nothing it does reaches the real site.
  tavix::testing::ProgramRig plain;
  EXPECT_EQ(plain.program->product_site(), "");
}

}  // namespace
}  // namespace tavix::updater

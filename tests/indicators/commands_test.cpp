// The indicator commands through the whole program's dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "core/log.h"
#include "support/test_program.h"

namespace tavix::indicators {
namespace {

TEST(IndicatorCommands, NodeStatusClickAndATestRun) {
  set_log_sink([](std::string_view) {});
  testing::ProgramRig rig;
  auto status = rig.call("node_status");
  ASSERT_TRUE(status.ok);
  auto path = nlohmann::json::parse(status.json);
  EXPECT_TRUE(path.is_null() || path.get<std::string>().ends_with("/node")) << status.json;

  auto click = rig.call("click_indicator", R"({"id":"nobody"})");
  EXPECT_FALSE(click.ok);
  EXPECT_EQ(click.json, "\"指示器未运行\"");
  EXPECT_FALSE(rig.call("test_indicator", R"({"cwd":"."})").ok);  // the script is required

  if (!path.is_null()) {
    auto t = rig.call("test_indicator", R"({"script":"let = ;","name":"  "})");
    ASSERT_TRUE(t.ok) << t.json;
    // The editor reads the keys in this order.
    EXPECT_EQ(t.json.rfind(R"({"lines":["宿主已就绪"],"error":"脚本语法错误：)", 0), 0u) << t.json;
    EXPECT_NE(t.json.find(R"("color":"#f85149","blink":false,"text":"脚本错误"})"), std::string::npos) << t.json;
  }
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace tavix::indicators

#include "core/app_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/source_paths.h"

namespace tavix {
namespace {

// The constant follows the version the build is configured with, not a copy
// of it that could drift.
TEST(AppVersion, IsTheProjectVersion) {
  std::ifstream in(testing::source_dir() + "/CMakeLists.txt");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string top = text.str();
  ASSERT_TRUE(std::regex_search(top, m, std::regex(R"(project\(TavixDock VERSION ([0-9.]+))")));
  EXPECT_EQ(kAppVersion, m[1].str());
}

}  // namespace
}  // namespace tavix

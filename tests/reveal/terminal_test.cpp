/*
 * Checks that opening a terminal in a path that is no folder fails, with the same message in the
 * result and in one log line.
 */
#include "reveal/terminal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix::reveal {
namespace {

TEST(Terminal, NeedsAnExistingFolder) {
  testing::TempDir tmp;
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  for (auto p : {(tmp / "gone").string(), (tmp / "file").string(), std::string()}) {
    // This one exists, but as a plain file, which is reported like a missing folder.
    if (p.ends_with("file")) std::ofstream(p) << "x";
    lines.clear();
    auto st = open_terminal_in(p);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "那个文件夹不在了：" + p);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ctx] 那个文件夹不在了：" + p);
  }
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace tavix::reveal

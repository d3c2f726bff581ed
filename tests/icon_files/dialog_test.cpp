// extract_icon_dialog through the program's table: the dialog it asks the
// desktop for, a cancel, and an extraction by a program in its build tree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "icon/local_ref.h"
#include "icon_files/extract.h"
#include "pickers/pickers.h"
#include "support/test_program.h"
#include "support/source_paths.h"

namespace tavix::icon_files {
namespace {

namespace fs = std::filesystem;

TEST(ExtractDialog, DialogCancelAndExtraction) {
  tavix::testing::TempDir dir;
  platform::FakeShell shell;
  auto picker = std::make_unique<pickers::FakePicker>();
  pickers::FakePicker* p = picker.get();
  p->answers = {std::nullopt, fs::path(tavix::testing::fixtures_dir()) / "ico" / "sizes.exe"};
  platform::Desktop d = tavix::testing::shell_only_desktop(shell);
  d.files = std::move(picker);
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  app::Program program(std::move(d), tavix::testing::paths_in(dir), std::move(opts));
  platform::WindowOptions window;
  window.label = "editor";
  ASSERT_TRUE(shell.create_window(window).ok());

  auto cancelled = tavix::testing::call(program, "extract_icon_dialog", "{}", "editor");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  ASSERT_EQ(p->shown.size(), 1u);
  EXPECT_EQ(p->shown[0].owner, "editor");
  EXPECT_EQ(p->shown[0].title, "从快捷方式或程序提取图标");
  ASSERT_TRUE(p->shown[0].filter);
  EXPECT_EQ(p->shown[0].filter->name, "快捷方式与程序");
  EXPECT_EQ(p->shown[0].filter->spec, "*.lnk;*.exe;*.desktop");

  auto got = tavix::testing::call(program, "extract_icon_dialog", "{}", "editor");
  ASSERT_TRUE(got.ok) << got.json;
  auto j = nlohmann::ordered_json::parse(got.json);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"src", "data", "name", "path", "sizes"}));
  EXPECT_EQ(j["name"], "sizes.exe");
  EXPECT_EQ(j["sizes"], "256, 48, 32, 16");
  // This test program runs from its build tree: the configuration folder's
  // icons, referred to by the full path, and nothing beside the program.
  ASSERT_TRUE(runs_from_build_tree(*icon::program_dir()));
  fs::path written = j["path"].get<std::string>();
  EXPECT_EQ(written, tavix::testing::paths_in(dir).config / "icons" / "sizes.ico");
  EXPECT_TRUE(fs::exists(written));
  EXPECT_EQ(j["src"], written.string());
  EXPECT_FALSE(fs::exists(*icon::program_dir() / "icons" / "sizes.ico"));
}

}  // namespace
}  // namespace tavix::icon_files

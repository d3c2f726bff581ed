#include "core/ui_state.h"
#include "pickers/pickers.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <fstream>

#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace tavix::pickers {
namespace {
namespace fs = std::filesystem;

TEST(Pickers, OpenRules) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "media");
  std::ofstream(tmp / "a.csv") << "x";
  UiState ui;  // this thread speaks for an English program
  UiScope scope(&ui);
  ui.english = true;
  FakePicker fake;
  fake.answers = {tmp / "a.csv", tmp / "media", tmp / "gone.csv", std::nullopt};
  OpenRequest files{"settings", tmp / "media", false, FileFilter{"CSV / JSON 文件", "*.csv;*.json"}, "导入口令库"};
  EXPECT_EQ(pick_open_path(fake, files), tmp / "a.csv");
  EXPECT_EQ(pick_open_path(fake, files), std::nullopt);  // a folder for a file dialog
  EXPECT_EQ(pick_open_path(fake, files), std::nullopt);  // a file that does not exist
  EXPECT_EQ(pick_open_path(fake, files), std::nullopt);  // cancelled
  ASSERT_EQ(fake.shown.size(), 4u);
  const auto& s = fake.shown[0];
  EXPECT_FALSE(s.save);
  EXPECT_EQ(s.owner, "settings");
  EXPECT_EQ(s.folder, tmp / "media");
  EXPECT_EQ(s.title, "Import passwords");
  ASSERT_TRUE(s.filter);
  EXPECT_EQ(s.filter->name, "CSV / JSON files");
  EXPECT_EQ(s.patterns, (std::vector<std::string>{"*.[cC][sS][vV]", "*.[jJ][sS][oO][nN]"}));
  ui.english = false;
  // The patterns as the dialog's glob reads them: the extension in any case.
  struct Case {
    const char* name;
    bool shown;
  };
  for (const Case& c : {Case{"EXPORT.CSV", true}, Case{"export.csv", true}, Case{"a.Json", true},
                        Case{"export.csv.txt", false}, Case{"csv", false}, Case{"x.cs", false}}) {
    bool matched = false;
    for (const auto& p : s.patterns) matched = matched || ::fnmatch(p.c_str(), c.name, 0) == 0;
    EXPECT_EQ(matched, c.shown) << c.name;
  }

  FakePicker f2;
  f2.answers = {tmp / "media", tmp / "a.csv"};
  OpenRequest folders{std::nullopt, tmp / "missing", true, std::nullopt, "选择媒体目录"};
  EXPECT_EQ(pick_open_path(f2, folders), tmp / "media");
  EXPECT_EQ(pick_open_path(f2, folders), std::nullopt);  // a file for a folder dialog
  EXPECT_FALSE(f2.shown[0].folder);                      // a start folder that does not exist is ignored
  EXPECT_TRUE(f2.shown[0].folders);
  EXPECT_EQ(f2.shown[0].owner, std::nullopt);
}

TEST(Pickers, SaveRules) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "dl");
  FakePicker fake;
  fake.answers = {tmp / "dl" / "out.csv", tmp / "nowhere" / "x.csv", std::nullopt};
  // A bare file name: proposed without a start folder.
  EXPECT_EQ(pick_save_path(fake, {std::nullopt, "密码库.csv", {}}), tmp / "dl" / "out.csv");
  const auto& s = fake.shown[0];
  EXPECT_TRUE(s.save);
  EXPECT_TRUE(s.confirm_overwrite);
  EXPECT_FALSE(s.folder);
  EXPECT_EQ(s.proposed_name, "密码库.csv");
  EXPECT_EQ(s.default_ext, "csv");
  EXPECT_EQ(s.title, tr("另存为"));
  // The suggested path's folder when no start folder is given; a start folder wins.
  EXPECT_EQ(pick_save_path(fake, {std::nullopt, tmp / "dl" / "setup.tar.gz", {}}), std::nullopt);
  EXPECT_EQ(fake.shown[1].folder, tmp / "dl");
  EXPECT_EQ(fake.shown[1].default_ext, "gz");
  EXPECT_EQ(pick_save_path(fake, {std::nullopt, tmp / "dl" / "README", tmp.path()}), std::nullopt);
  EXPECT_EQ(fake.shown[2].folder, tmp.path());
  EXPECT_EQ(fake.shown[2].default_ext, "");
}

}  // namespace
}  // namespace tavix::pickers

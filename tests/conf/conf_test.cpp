/*
 * Runs config_report over throwaway folders and compares the two groups of rows it returns with
 * tables written out here. Rows are matched by position, so their order is checked along with
 * their names, labels and flags. Each folder goes in as a Result, which lets a test hand over a
 * failed lookup as easily as a path. The language of labels and errors comes from the UiState that
 * a UiScope puts in force on the thread. The JSON test fills a report by hand and needs no disk.
 */
#include "core/ui_state.h"
#include "conf/conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace tavix::conf {
namespace {
namespace fs = std::filesystem;

// Wraps a path as a successful lookup, the counterpart of the err() values used for folders that
// cannot be found.
Result<fs::path> ok(fs::path p) { return p; }

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line runs. Binary mode keeps the size exact. It creates no parent folders; they have to
// exist first.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The rows the settings page shows, written out here rather than taken from
// the code's own tables, so a changed or dropped row shows.
struct Row {
  const char* name;
  const char* label;
  // Picks what the report measures: a folder row gets a child count and size 0, a file row gets a
  // size and no children.
  bool dir;
};
// The order matters: the tests compare entry i with row i, and one reads vault.json by its index,
// 14. Adding or moving a row means updating the expected count and that index too.
const std::vector<Row> kConfigRows = {
    {"prefs.json", "设置：外观、快捷键、同步密钥", false},
    {"items.json", "dock 上的图标", false},
    {"settings.json", "dock 停靠位置（屏幕、哪条边）", false},
    {"window_state.json", "窗口大小与位置", false},
    {"icons.json", "网站图标缓存的索引", false},
    {"icons", "网站图标缓存的图片", true},
    {"appicons.json", "应用图标缓存的索引", false},
    {"appicons", "应用图标缓存的图片", true},
    {"favorites.json", "收藏夹", false},
    {"clipboard.json", "剪贴板历史", false},
    {"clipimg", "剪贴板里的图片", true},
    {"cliptxt", "剪贴板里的长文本", true},
    {"downloads.json", "下载记录", false},
    {"sync.json", "布局同步：设备与密钥", false},
    {"vault.json", "密码库：主密码加密，忘了打不开", false},
    {"notes", "笔记（默认目录，改过就在别处）", true},
    {"update.json", "更新检查结果", false},
    {"updates", "下载好的安装包", true},
    {"extensions", "扩展市场装的扩展", true},
    {"textactions", "划词动作插件（JSON）", true},
    {"host", "指示器运行脚本", true},
    {"sdk", "文件搜索用的 SDK", true},
};
const std::vector<Row> kLocalRows = {
    {"agent.json", "AI Agent 通道的端口与令牌", false},
    {"phone.json", "手机端配对令牌", false},
};

TEST(ConfigFiles, FreshProfileReportsEveryRowMissing) {
  testing::TempDir tmp;
  auto r = config_report(ok(tmp / "cfg"), ok(tmp / "local"));  // neither folder exists yet
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->groups.size(), 2u);
  EXPECT_EQ(r->groups[0].label, "配置目录");
  EXPECT_EQ(r->groups[0].path, (tmp / "cfg").string());
  EXPECT_EQ(r->groups[1].label, "本机数据目录（凭据不随漫游走）");
  // The counts are asserted before the loop, because it indexes entries by the tables' length and
  // would run past the end of a shorter group.
  ASSERT_EQ(r->groups[0].entries.size(), 22u);
  ASSERT_EQ(r->groups[1].entries.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    const auto& rows = g == 0 ? kConfigRows : kLocalRows;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& e = r->groups[g].entries[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(e.name, rows[i].name);
      EXPECT_EQ(e.label, rows[i].label);
      EXPECT_EQ(e.path, (fs::path(r->groups[g].path) / rows[i].name).string());
      EXPECT_EQ(e.dir, rows[i].dir);
      EXPECT_FALSE(e.exists);
      EXPECT_EQ(e.size, 0u);
      EXPECT_EQ(e.children, 0u);
      EXPECT_EQ(e.modified, 0u);
    }
  }
  EXPECT_EQ(r->groups[0].entries.front().name, "prefs.json");
  EXPECT_EQ(r->groups[0].entries.back().name, "sdk");
  EXPECT_EQ(r->groups[1].entries[0].name, "agent.json");
  EXPECT_EQ(r->groups[1].entries[1].name, "phone.json");
}

TEST(ConfigFiles, FilledProfile) {
  testing::TempDir tmp;
  fs::path cfg = tmp / "cfg", local = tmp / "local";
  // Creating a subfolder creates cfg as well, while local gets no subfolder and needs its own
  // call.
  fs::create_directories(cfg / "icons");
  fs::create_directories(cfg / "notes" / "book");
  fs::create_directories(local);
  write(cfg / "prefs.json", "{\"lang\":\"en\"}");        // 13 bytes
  write(cfg / "icons" / "a.png", "x");
  write(cfg / "icons" / "b.png", "y");
  write(cfg / "notes" / "n.md", "z");
  fs::create_directories(cfg / "clipimg");                // empty folder row
  write(cfg / "host", "not a folder");                    // folder row that is a file on disk
  fs::create_directories(cfg / "items.json");             // file row that is a folder on disk
  write(local / "agent.json", "{}");
  // Sets access and modification times to a fixed second, so the expected value is known. It has
  // to follow the write, which would stamp the file with the current time.
  struct utimbuf t{1700000000, 1700000000};
  ::utime((cfg / "prefs.json").c_str(), &t);

  auto r = config_report(ok(cfg), ok(local));
  ASSERT_TRUE(r.ok());
  // Returns a reference into r, so the results are usable only while r lives unchanged. A missing
  // name throws, which gtest reports as a failure naming the row.
  auto find = [&](size_t g, const std::string& name) -> const ConfEntry& {
    for (const auto& e : r->groups[g].entries)
      if (e.name == name) return e;
    throw std::runtime_error("no row " + name);
  };
  const auto& prefs = find(0, "prefs.json");
  EXPECT_TRUE(prefs.exists);
  EXPECT_EQ(prefs.size, 13u);
  EXPECT_EQ(prefs.modified, 1700000000u);
  EXPECT_EQ(prefs.children, 0u);

  const auto& icons = find(0, "icons");
  EXPECT_TRUE(icons.exists);
  EXPECT_EQ(icons.children, 2u);
  EXPECT_EQ(icons.size, 0u);
  // Nothing fixes the folder's time, so the test only asks that one was read.
  EXPECT_GT(icons.modified, 0u);
  EXPECT_EQ(find(0, "notes").children, 2u);  // a sub-folder and a file

  const auto& clipimg = find(0, "clipimg");
  // An empty folder and a missing one both report 0 children; exists is what tells them apart.
  EXPECT_TRUE(clipimg.exists);
  EXPECT_EQ(clipimg.children, 0u);

  const auto& host = find(0, "host");
  EXPECT_TRUE(host.exists);
  EXPECT_TRUE(host.dir);          // the table decides
  EXPECT_EQ(host.children, 0u);   // the listing fails
  EXPECT_EQ(host.size, 0u);

  const auto& items = find(0, "items.json");
  EXPECT_TRUE(items.exists);
  EXPECT_FALSE(items.dir);
  // A folder found under a file row keeps dir false and gets size 0; the mismatch does not fail
  // the report.
  EXPECT_EQ(items.size, 0u);

  EXPECT_FALSE(find(0, "vault.json").exists);
  EXPECT_TRUE(find(1, "agent.json").exists);
  EXPECT_EQ(find(1, "agent.json").size, 2u);
  EXPECT_FALSE(find(1, "phone.json").exists);

  // Every call looks again.
  write(cfg / "vault.json", "abc");
  auto again = config_report(ok(cfg), ok(local));
  // Index 14 is vault.json, counting from 0 in kConfigRows. The find lambda is no help here, since
  // it searches the first report, taken before the file was written.
  EXPECT_TRUE(again->groups[0].entries[14].exists);
  EXPECT_EQ(again->groups[0].entries[14].size, 3u);
}

TEST(ConfigFiles, FolderErrorsAndEnglish) {
  testing::TempDir tmp;
  UiState ui;  // this thread speaks for a program of its own
  // Declared after ui so that it is destroyed first and never outlasts the state it points to.
  UiScope scope(&ui);
  // One folder that cannot be found fails the whole report, even with the other one good. The
  // error is a translated prefix followed by the lookup's own message.
  auto bad_cfg = config_report(Result<fs::path>(err("no home")), ok(tmp.path()));
  ASSERT_FALSE(bad_cfg.ok());
  EXPECT_EQ(bad_cfg.error(), "找不到配置目录：no home");
  auto bad_local = config_report(ok(tmp.path()), Result<fs::path>(err("x")));
  EXPECT_EQ(bad_local.error(), "找不到本机数据目录：x");

  // The scope holds a pointer to ui, so changing the flag takes effect at the next call without a
  // new scope.
  ui.english = true;
  EXPECT_EQ(config_report(Result<fs::path>(err("no home")), ok(tmp.path())).error(),
            "Configuration folder not found: no home");
  auto en = config_report(ok(tmp / "a"), ok(tmp / "b"));
  EXPECT_EQ(en->groups[0].label, "Configuration folder");
  EXPECT_EQ(en->groups[0].entries[0].name, "prefs.json");
  EXPECT_EQ(en->groups[0].entries[0].label, "Settings: appearance, hotkeys, sync key");
  // Every description has its English text; the names stay.
  for (size_t g = 0; g < 2; ++g) {
    const auto& rows = g == 0 ? kConfigRows : kLocalRows;
    for (size_t i = 0; i < rows.size(); ++i) {
      // Requires only that the label differs from the Chinese one, so a row left untranslated
      // fails here without every English text being repeated.
      EXPECT_NE(en->groups[g].entries[i].label, rows[i].label) << rows[i].name;
      EXPECT_EQ(en->groups[g].entries[i].name, rows[i].name);
    }
  }
  EXPECT_EQ(en->groups[1].label, "Local data folder (credentials do not roam)");
}

TEST(ConfigFiles, JsonFieldsInOrder) {
  ConfReport r;
  // Values follow the field order name, label, path, dir, exists, size, children, modified;
  // distinct numbers such as 13, 0 and 99 would expose swapped fields.
  r.groups.push_back({"配置目录", "/c", {{"prefs.json", "设置", "/c/prefs.json", false, true, 13, 0, 99}}});
  r.groups.push_back({"L", "/l", {}});
  // Compared as one exact string, so key order and the lack of spaces count, Chinese text stays as
  // raw UTF-8, and a group without rows gives an empty array.
  EXPECT_EQ(to_json(r),
            R"({"groups":[{"label":"配置目录","path":"/c","entries":[{"name":"prefs.json","label":"设置",)"
            R"("path":"/c/prefs.json","dir":false,"exists":true,"size":13,"children":0,"modified":99}]},)"
            R"({"label":"L","path":"/l","entries":[]}]})");
}

}  // namespace
}  // namespace tavix::conf

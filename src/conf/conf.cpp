/*
 * Reports which of the program's known files and folders exist, with size, child count and time.
 * Two fixed tables drive it: config_report() turns each into a group through group_for(),
 * entry_for() looks up every row on disk, and to_json() writes the result for the page. A
 * compile-time check ties the tables to the list of secret files, and nothing is cached between
 * calls.
 */
#include "conf/conf.h"

#include <sys/stat.h>

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "i18n/i18n.h"

namespace tavix::conf {
namespace fs = std::filesystem;
namespace {

// The rows of files that hold a credential take their names from the one
// list of them (core/paths.h); the checks below keep every listed one here.
constexpr DataFile kDataFiles[] = {
    {kPrefsFile.name.data(), "设置：外观、快捷键、同步密钥", false},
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
    {kVaultFile.name.data(), "密码库：主密码加密，忘了打不开", false},
    {"notes", "笔记（默认目录，改过就在别处）", true},
    {"update.json", "更新检查结果", false},
    {"updates", "下载好的安装包", true},
    {"extensions", "扩展市场装的扩展", true},
    {"textactions", "划词动作插件（JSON）", true},
    {"host", "指示器运行脚本", true},
    {"sdk", "文件搜索用的 SDK", true},
};

// The local data folder's rows are credentials only, which never roam.
constexpr DataFile kLocalDataFiles[] = {
    {kAgentFile.name.data(), "AI Agent 通道的端口与令牌", false},
    {kPhoneFile.name.data(), "手机端配对令牌", false},
};

template <std::size_t N>
constexpr bool has_row(const DataFile (&rows)[N], std::string_view name) {
  for (const auto& r : rows)
    if (std::string_view(r.name) == name) return true;
  return false;
}

// Every secret file the list shows here has its row in its folder's table,
// and every row of the local table is a secret file.
constexpr bool rows_follow_secret_list() {
  // Catches a listed secret file without a row; for instance, a listed file of the local folder
  // missing from kLocalDataFiles stops the build, even if kDataFiles has that name.
  for (const SecretFile& f : kSecretFiles) {
    if (!f.listed) continue;
    if (!(f.folder == DataFolder::Config ? has_row(kDataFiles, f.name) : has_row(kLocalDataFiles, f.name)))
      return false;
  }
  // The other direction, for the local table alone: kDataFiles also holds ordinary files, so it
  // cannot be held to this.
  for (const auto& r : kLocalDataFiles) {
    bool secret = false;
    for (const SecretFile& f : kSecretFiles) secret = secret || (f.folder == DataFolder::Local && f.name == r.name);
    if (!secret) return false;
  }
  return true;
}
static_assert(rows_follow_secret_list(), "a secret file of core/paths.h is missing from the data-folder tables");

// A missing path still yields an entry, with exists false and every number 0. An items.json of
// 1200 bytes gives size 1200 and children 0; a folder row with three things in it gives size 0 and
// children 3.
ConfEntry entry_for(const fs::path& folder, const DataFile& row) {
  ConfEntry e;
  fs::path p = folder / row.name;
  e.name = row.name;
  e.label = tr(row.description);
  e.path = p.string();
  e.dir = row.dir;
  struct stat st {};
  e.exists = ::stat(p.c_str(), &st) == 0;
  if (e.exists) {
    // A time before 1970 is negative and would turn into a huge number in the unsigned field.
    e.modified = st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
    // Checks the disk as well as the row, because a folder standing under a file's name has no
    // meaningful size.
    if (!row.dir && !S_ISDIR(st.st_mode)) e.size = static_cast<uint64_t>(st.st_size);
  }
  if (row.dir) {
    std::error_code ec;
    // With the error_code forms a missing or unreadable folder does not throw: the iterator starts
    // at the end and the count stays 0.
    fs::directory_iterator it(p, ec), end;
    uint32_t n = 0;
    while (!ec && it != end) {
      ++n;
      it.increment(ec);
    }
    e.children = n;
  }
  return e;
}

ConfGroup group_for(const char* label, const fs::path& folder, std::span<const DataFile> rows) {
  ConfGroup g;
  g.label = tr(label);
  g.path = folder.string();
  for (const auto& row : rows) g.entries.push_back(entry_for(folder, row));
  return g;
}

}  // namespace


Result<ConfReport> config_report(const Result<fs::path>& config_dir, const Result<fs::path>& local_dir) {
  if (!config_dir.ok()) return err(tr_fmt("找不到配置目录：{e}", {{"e", config_dir.error()}}));
  if (!local_dir.ok()) return err(tr_fmt("找不到本机数据目录：{e}", {{"e", local_dir.error()}}));
  ConfReport r;
  r.groups.push_back(group_for("配置目录", *config_dir, kDataFiles));
  r.groups.push_back(group_for("本机数据目录（凭据不随漫游走）", *local_dir, kLocalDataFiles));
  return r;
}

std::string to_json(const ConfReport& report) {
  using J = nlohmann::ordered_json;
  J groups = J::array();
  for (const auto& g : report.groups) {
    J entries = J::array();
    for (const auto& e : g.entries) {
      entries.push_back(J{{"name", e.name},   {"label", e.label},       {"path", e.path},
                          {"dir", e.dir},     {"exists", e.exists},     {"size", e.size},
                          {"children", e.children}, {"modified", e.modified}});
    }
    groups.push_back(J{{"label", g.label}, {"path", g.path}, {"entries", std::move(entries)}});
  }
  J out{{"groups", std::move(groups)}};
  // Paths on Linux can hold bytes that are not UTF-8; replace puts U+FFFD in their place, where
  // the default handler would throw.
  return out.dump(-1, ' ', false, J::error_handler_t::replace);
}

Result<std::string> config_files(const Paths& paths) {
  // The program's folders always resolve (HOME or a fallback), so only the report can say more.
  auto report = config_report(Result<fs::path>(paths.config), Result<fs::path>(paths.local));
  if (!report.ok()) return Error{report.error()};
  return to_json(*report);
}

}  // namespace tavix::conf

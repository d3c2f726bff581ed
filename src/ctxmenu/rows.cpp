/*
 * Turns an analysed target into the ordered rows of the menu and writes the payload as JSON for
 * the page. Rows for selected text come first, then those of the target's group or the general
 * panel rows, and the exclusion row ends the list. Information that could not be read becomes a
 * row without a command that says so.
 */
#include "ctxmenu/rows.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "records/codec.h"

namespace tavix::ctxmenu {
namespace {

using nlohmann::json;

MenuEntry row(std::string_view label, std::string command, json args = json::object()) {
  return MenuEntry{tr(label), std::move(command), GenericJson(std::move(args)), false};
}

// The empty command marks a row that only informs.
MenuEntry hint(std::string_view label) { return row(label, ""); }

// The folder the terminal and the editor open in: the window's folder,
// except for exactly one selected item (a folder: itself; else its parent).
std::string working_folder(const std::string& folder, const std::vector<std::string>& selected) {
  // With "/a" as the window's folder, a selected "/a/b.txt" gives "/a" and a selected folder
  // "/a/b" gives itself. None or several selected give the window's folder.
  if (selected.size() != 1) return folder;
  const std::string& one = selected.front();
  std::error_code ec;
  if (std::filesystem::is_directory(one, ec)) return one;
  std::filesystem::path parent = std::filesystem::path(one).parent_path();
  // A bare name has an empty parent and "/" is its own parent; neither leads to a better folder,
  // so the window's folder is used.
  if (parent.empty() || parent == std::filesystem::path(one)) return folder;
  return parent.string();
}

}  // namespace

std::string copy_paths_text(const std::vector<std::string>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The separator goes before each path but the first, so the text has no trailing line break
    // and a single path stays one line.
    if (i) out += "\r\n";
    if (paths[i].find(' ') != std::string::npos) out += "\"" + paths[i] + "\"";
    else out += paths[i];
  }
  return out;
}

std::vector<MenuEntry> ctx_menu_start_entries() {
  // The JSON library reads a braced list of pairs that start with a string as an object, here with
  // both keys present and null.
  json anchorless = {{"y", nullptr}, {"dpr", nullptr}};
  return {row("打开搜索", "open_search"), row("搜索文件", "open_file_search"), row("打开笔记本", "open_notebook"),
          row("打开设置", "open_settings", anchorless), row("打开下载", "open_downloads", anchorless)};
}

std::vector<MenuEntry> rows_for(Group group, const CtxTarget& t, const QueryOf& query_of) {
  std::vector<MenuEntry> rows;
  if (t.selected_text) {
    rows.push_back(row("保存到笔记", "save_to_note", {{"text", *t.selected_text}}));
    std::string query = query_of ? query_of(*t.selected_text) : *t.selected_text;
    // A selection can normalise to nothing; it can then still be saved as a note, but there is
    // nothing to search for.
    if (!query.empty()) {
      rows.push_back(row("用浏览器搜", "open_web_search", {{"query", query}}));
      rows.push_back(row("使用 Chrome 搜索", "open_web_search", {{"query", query}, {"browser", "chrome"}}));
      rows.push_back(row("使用 Edge 搜索", "open_web_search", {{"query", query}, {"browser", "edge"}}));
    }
  }
  // Cleared by the site and file-manager branches, whose own rows replace the panel rows. A Site
  // group without site data keeps them.
  bool tail = true;
  if (group == Group::Site && t.site) {
    const CtxSite& s = *t.site;
    if (s.url) {
      rows.push_back(row("在新窗口打开当前页", "ctx_site_new_window", {{"url", *s.url}}));
      rows.push_back(row("复制网址", "ctx_copy_text", {{"text", *s.url}}));
    } else {
      rows.push_back(hint("拿不到当前网址"));
    }
    if (s.on_top) rows.push_back(row("取消置顶", "ctx_site_on_top", {{"label", s.label}, {"onTop", false}}));
    else rows.push_back(row("置顶窗口", "ctx_site_on_top", {{"label", s.label}, {"onTop", true}}));
    rows.push_back(row("关闭这个站点窗口", "ctx_site_close", {{"label", s.label}}));
    tail = false;
  } else if (group == Group::Explorer) {
    tail = false;
    if (!t.folder) {
      rows.push_back(hint("拿不到当前文件夹路径"));
    } else {
      const std::string& folder = *t.folder;
      std::vector<std::string> selected;
      // An absent list means the selection could not be read, an empty one that nothing is
      // selected. Both leave `selected` empty, so `work` becomes the folder itself.
      if (!t.selected_paths) {
        rows.push_back(hint("复制选中项路径（拿不到）"));
      } else if (t.selected_paths->empty()) {
        rows.push_back(hint("复制选中项路径（没选中）"));
      } else {
        selected = *t.selected_paths;
        rows.push_back(row("复制选中项路径", "ctx_copy_text", {{"text", copy_paths_text(selected)}}));
      }
      std::string work = working_folder(folder, selected);
      rows.push_back(row("在此打开终端", "ctx_explorer_terminal", {{"path", work}}));
      // Copies the window's folder even when `work` is a selected subfolder.
      rows.push_back(row("复制文件夹路径", "ctx_copy_text", {{"text", folder}}));
      rows.push_back(row("用 VS Code 打开", "ctx_explorer_vscode", {{"path", work}}));
    }
  }
  if (tail)
    for (auto& r : ctx_menu_start_entries()) rows.push_back(std::move(r));
  if (!t.exe.empty()) rows.push_back(row("在这个程序里不用中键菜单", "ctx_exclude_app", {{"exe", t.exe}}));
  else rows.push_back(hint("拿不到程序名，无法排除"));
  return rows;
}

std::string payload_json(const CtxPayload& p) { return write_compact(p); }

}  // namespace tavix::ctxmenu

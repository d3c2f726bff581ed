/*
 * Builds the menu rows that ask the user before an item runs. confirm_rows picks the fields to
 * show by the item's kind, and each text passes through wrap_rows, which breaks it by columns and
 * caps the number of rows. The last two rows carry commands: one starts the item, the other closes
 * the menu.
 */
#include "runs/module/confirm_rows.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/confirmed_runs.h"
#include "text/trim.h"

namespace tavix::runs {
namespace {

using nlohmann::json;

// A row without a command id: text only, with an empty argument object.
MenuEntry hint(std::string text) { return MenuEntry{std::move(text), "", GenericJson(json::object()), false}; }

void add_text(std::vector<MenuEntry>& rows, std::string_view text, std::size_t max_rows) {
  for (auto& line : wrap_rows(text, max_rows)) rows.push_back(hint(std::move(line)));
}

void add_field(std::vector<MenuEntry>& rows, std::string_view label, std::string_view value) {
  add_text(rows, tr_fmt(label, {{"v", std::string(text::trim(value))}}), kConfirmTextRows);
}

}  // namespace

std::vector<std::string> wrap_rows(std::string_view text, std::size_t max_rows) {
  std::vector<std::string> rows;
  std::string line;
  std::size_t cols = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte; a stray continuation byte counts as one, and
    // the next line stops a cut sequence from running past the end.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - i);
    // Anything outside ASCII counts as wide, so 22 columns hold 22 letters or 11 Chinese
    // characters.
    std::size_t w = lead < 0x80 ? 1 : 2;
    if (cols + w > kConfirmRowColumns) {
      // Reached only when more text follows a full last row: with three rows, 66 letters fit and
      // the 67th adds the "…".
      if (rows.size() + 1 == max_rows) {
        rows.push_back(std::move(line) + "…");
        return rows;
      }
      rows.push_back(std::move(line));
      line.clear();
      cols = 0;
    }
    if (lead == '\n' || lead == '\r' || lead == '\t')
      line.push_back(' ');
    else
      line.append(text.substr(i, n));
    cols += w;
    i += n;
  }
  if (!line.empty() && max_rows > 0) rows.push_back(std::move(line));
  return rows;
}

std::vector<MenuEntry> confirm_rows(const Item& item) {
  std::vector<MenuEntry> rows;
  add_text(rows, tr_fmt("「{name}」的运行内容是同步来的", {{"name", item.name}}), 3);
  const std::string& k = item.kind;
  if (k == "local") {
    add_field(rows, "命令：{v}", item.command);
  } else if (k == "remote") {
    add_field(rows, "主机：{v}", item.host);
    add_field(rows, "命令：{v}", item.command);
  } else if (k == "extension") {
    add_field(rows, "仓库：{v}", item.repo);
    add_field(rows, "入口：{v}", item.entry);
  } else if (k == "indicator") {
    rows.push_back(hint(tr("脚本：")));
    std::size_t used = 0, left = 0;
    std::string_view rest = item.script;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (text::trim(line).empty()) continue;
      if (used >= kConfirmScriptRows) {
        ++left;
        continue;
      }
      // The script's rows share one budget: after 5 used rows, a long line gets min(6, 8 - 5) = 3.
      for (auto& r : wrap_rows(line, std::min(kConfirmTextRows, kConfirmScriptRows - used))) {
        rows.push_back(hint(std::move(r)));
        ++used;
      }
    }
    if (left > 0) rows.push_back(hint(tr_fmt("……还有 {n} 行", {{"n", std::to_string(left)}})));
  }
  // The hash is taken from the same item whose fields are shown above; start_item compares it with
  // the item as it is then.
  rows.push_back(MenuEntry{tr("确认运行"), "start_item",
                           GenericJson(json{{"id", item.id}, {"confirm", store::run_fields_hash(item)}}), false});
  rows.push_back(MenuEntry{tr("取消"), "close_window", GenericJson(json{{"label", "dockmenu"}}), false});
  return rows;
}

}  // namespace tavix::runs

#include "runs/module/confirm_rows.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/confirmed_runs.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::runs {
namespace {

using nlohmann::json;

// A row of text: cut at a character boundary, line breaks shown as spaces.
std::string row_text(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  if (out.size() > kConfirmRowChars) {
    std::size_t end = kConfirmRowChars;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    out += "…";
  }
  return out;
}

MenuEntry hint(std::string text) { return MenuEntry{row_text(text), "", GenericJson(json::object()), false}; }

MenuEntry field(std::string_view label, std::string_view value) {
  return hint(tr_fmt(label, {{"v", std::string(text::trim(value))}}));
}

}  // namespace

std::vector<MenuEntry> confirm_rows(const Item& item) {
  std::vector<MenuEntry> rows;
  rows.push_back(hint(tr_fmt("「{name}」的运行内容是同步来的", {{"name", item.name}})));
  const std::string& k = item.kind;
  if (k == "local") {
    rows.push_back(field("命令：{v}", item.command));
  } else if (k == "remote") {
    rows.push_back(field("主机：{v}", item.host));
    rows.push_back(field("命令：{v}", item.command));
  } else if (k == "extension") {
    rows.push_back(field("仓库：{v}", item.repo));
    rows.push_back(field("入口：{v}", item.entry));
  } else if (k == "indicator") {
    rows.push_back(hint(tr("脚本：")));
    std::size_t shown = 0, lines = 0;
    std::string_view rest = item.script;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (text::trim(line).empty()) continue;
      ++lines;
      if (shown < kConfirmScriptLines) {
        rows.push_back(hint(std::string(line)));
        ++shown;
      }
    }
    if (lines > shown) rows.push_back(hint(tr_fmt("……还有 {n} 行", {{"n", std::to_string(lines - shown)}})));
  }
  rows.push_back(MenuEntry{tr("确认运行"), "start_item",
                           GenericJson(json{{"id", item.id}, {"confirm", store::run_fields_hash(item)}}), false});
  rows.push_back(MenuEntry{tr("取消"), "close_window", GenericJson(json{{"label", "dockmenu"}}), false});
  return rows;
}

}  // namespace tavix::runs

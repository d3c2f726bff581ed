/*
 * Builds menu rows as plain data: a translated label, a command name and the JSON arguments that
 * command takes. The order of the push_back calls is the order of the rows, and the item's kind,
 * address, hidden flag and running state decide which are added.
 */
#include "pagewin/menu_rows.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"

namespace tavix::pagewin {
namespace {

using nlohmann::json;

json number_or_null(std::optional<double> v) { return v ? json(*v) : json(nullptr); }

MenuEntry row(std::string_view label, std::string_view command, json args, bool danger = false) {
  return MenuEntry{tr(label), std::string(command), GenericJson(std::move(args)), danger};
}

json id_args(const Item& item) { return json{{"id", item.id}}; }

}  // namespace

GenericJson menu_entry_args(std::string_view id, std::optional<double> y, std::optional<double> dpr,
                            std::optional<std::string_view> view) {
  json a{{"id", std::string(id)}, {"y", number_or_null(y)}, {"dpr", number_or_null(dpr)}};
  if (view) a["view"] = std::string(*view);
  return GenericJson(std::move(a));
}

std::vector<MenuEntry> item_menu_rows(const Item& item, std::optional<double> y, std::optional<double> dpr,
                                      bool running, bool from_dock) {
  const std::string& k = item.kind;
  bool service = k == "local" || k == "remote" || k == "extension";
  bool indicator = k == "indicator";
  // The fallback, so an empty or unknown kind is treated as a website too.
  bool website = !service && !indicator;
  std::vector<MenuEntry> rows;
  // An indicator gets no open row; a hidden item is opened by a command of its own.
  if (!indicator) rows.push_back(row("打开", item.hidden ? "open_hidden_item" : "open_item", id_args(item)));
  if (website && !item.url.empty()) {
    rows.push_back(row("复制URL", "ctx_copy_text", json{{"text", item.url}}));
    rows.push_back(row("使用Chrome打开", "open_in_browser", json{{"browser", "chrome"}, {"url", item.url}}));
    rows.push_back(row("使用Edge打开", "open_in_browser", json{{"browser", "edge"}, {"url", item.url}}));
  }
  if (service) {
    if (running) {
      rows.push_back(row("重启", "restart_item", id_args(item)));
      rows.push_back(row("停止", "stop_item", id_args(item), true));
    } else {
      rows.push_back(row("启动", "start_item", id_args(item)));
    }
  }
  // A visible, running "local" item ends up with 打开, 重启, 停止, 查看日志, 编辑 and 隐藏图标; a visible
  // indicator has just the last three.
  if (!website) rows.push_back(MenuEntry{tr("查看日志"), "open_editor", menu_entry_args(item.id, y, dpr, "log"), false});
  rows.push_back(MenuEntry{tr("编辑"), "open_editor", menu_entry_args(item.id, y, dpr), false});
  // The arguments carry the wanted state rather than a toggle, so a row built earlier still does
  // what its label says. The Ctrl+Alt hint appears only for clicks from the dock.
  if (item.hidden)
    rows.push_back(row("显示图标", "set_item_hidden", json{{"id", item.id}, {"hidden", false}}));
  else
    rows.push_back(row(from_dock ? "隐藏图标（Ctrl+Alt+点击）" : "隐藏图标", "set_item_hidden",
                       json{{"id", item.id}, {"hidden", true}}));
  return rows;
}

std::vector<MenuEntry> app_menu_rows(std::string_view path) {
  json args{{"path", std::string(path)}};
  return {row("打开", "launch_app", args), row("打开文件所在位置", "reveal_path", args)};
}

}  // namespace tavix::pagewin

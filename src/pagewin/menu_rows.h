// The rows of the dock menu: what a dock item offers (by kind, hidden and
// running state, and whether the right-click came from the strip) and the
// two rows of an installed application.
//
// Pure functions, safe from any thread. Labels are translated with tr() as
// the rows are built.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "json/generic.h"
#include "records/item.h"
#include "records/menu.h"

namespace tavix::pagewin {

// The arguments of an editor row: {"id", "y", "dpr"} (null for an absent
// number) and "view" when one is given.
GenericJson menu_entry_args(std::string_view id, std::optional<double> y, std::optional<double> dpr,
                            std::optional<std::string_view> view = std::nullopt);

// y and dpr: where the editor should open (the dock page's click height and
// pixel ratio), handed to the editor rows unchanged.
std::vector<MenuEntry> item_menu_rows(const Item& item, std::optional<double> y, std::optional<double> dpr,
                                      bool running, bool from_dock);

// "打开" (launch_app) and "打开文件所在位置" (reveal_path), both {"path"}.
std::vector<MenuEntry> app_menu_rows(std::string_view path);

}  // namespace tavix::pagewin

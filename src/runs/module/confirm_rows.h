// The confirmation asked before an item runs what came by sync: the rows the
// dock menu shows (who asks, what would run, then 确认运行 and 取消). The
// confirming row is start_item with the hash of the fields shown, so a
// confirmation never covers fields that changed after the window was drawn.
//
// Pure, any thread.
#pragma once

#include <vector>

#include "records/item.h"
#include "records/menu.h"

namespace tavix::runs {

// Lines of an indicator's script shown, and the characters of one row.
inline constexpr std::size_t kConfirmScriptLines = 6;
inline constexpr std::size_t kConfirmRowChars = 300;

std::vector<MenuEntry> confirm_rows(const Item& item);

}  // namespace tavix::runs

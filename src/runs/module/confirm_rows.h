// The confirmation asked before an item runs what came by sync: the rows the
// dock menu shows (who asks, what would run, then 确认运行 and 取消). The
// confirming row is start_item with the hash of the fields shown, so a
// confirmation never covers fields that changed after the window was drawn.
//
// Pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/item.h"
#include "records/menu.h"

namespace tavix::runs {

// The menu is narrow: a text is wrapped over rows of this many columns (a
// wide character takes two), each text to at most so many rows (the last
// ending in "…"), an indicator's script to kConfirmScriptRows in all.
inline constexpr std::size_t kConfirmRowColumns = 22;
inline constexpr std::size_t kConfirmTextRows = 6;
inline constexpr std::size_t kConfirmScriptRows = 8;

// The rows of one text: tabs and line breaks become spaces.
std::vector<std::string> wrap_rows(std::string_view text, std::size_t max_rows);

std::vector<MenuEntry> confirm_rows(const Item& item);

}  // namespace tavix::runs

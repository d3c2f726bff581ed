// The canonical form of a dock item and of the addresses it holds. Pure
// functions, safe from any thread; error texts are for the user (through tr).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "records/item.h"
#include "weburl/weburl.h"

namespace tavix::store {

inline constexpr std::string_view kDefaultBadgeColor = "#f47067";
inline constexpr std::string_view kDefaultTileColor = "#58a6ff";
inline constexpr std::size_t kBadgeMaxChars = 6;

// The address rule the item list shares with the browser opener: the
// canonical http(s) address or the user's error text.
using weburl::normalize_url;

// The item in its stored form, or the message naming what its kind lacks.
Result<Item> normalize_item(Item item);

}  // namespace tavix::store

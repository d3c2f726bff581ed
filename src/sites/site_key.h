// What names a site window: its key ("item:{id}" or the normalised
// address), its label ("site-" and a 64-bit hash of the key), its size
// preset, and the title a new window gets.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/item.h"
#include "url/url.h"

namespace tavix::sites {

inline constexpr std::string_view kSitePrefix = "site-";

enum class SiteSize : std::uint8_t { Phone = 0, Small = 1, Medium = 2, Large = 3, None = 255 };

// "phone", "small", "medium", "large" (the items' size words); "" for None.
std::string_view size_word(SiteSize s);
// "Phone", "Small", "Medium", "Large" (what the diagnostics print); "" for None.
std::string_view size_variant(SiteSize s);
// "phone", "small" and "medium" name their presets; any other word is Large.
SiteSize size_from_word(std::string_view word);

// SipHash-1-3 with both keys zero over the key's bytes and one byte 0xFF.
std::uint64_t site_hash(std::string_view key);
// "site-" and the hash in lower-case hex without leading zeros.
std::string site_label_for(std::string_view key);
// Every window whose label begins with "site-" is a site window.
bool is_site_label(std::string_view label);

std::string item_key(std::string_view item_id);

// The given title when it holds anything but white space (kept as it is);
// else the host without its leading "www." (as often as it appears); else
// "site".
std::string site_title(const std::optional<std::string>& title, const url::Url& address);

// The preset an item's window opens with: the item with that id, or without
// an id the first item whose address is `url` exactly; its size word, Large
// for anything else and when nothing matches. Never None.
SiteSize item_window_preset(const std::vector<Item>& items, const std::optional<std::string>& item_id,
                            std::string_view url);

}  // namespace tavix::sites

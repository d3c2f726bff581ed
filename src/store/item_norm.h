// The canonical form of a dock item and of the addresses it holds. Pure
// functions, safe from any thread; error texts are for the user (through tr).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "records/item.h"

namespace tavix::store {

inline constexpr std::string_view kDefaultBadgeColor = "#f47067";
inline constexpr std::string_view kDefaultTileColor = "#58a6ff";
inline constexpr std::size_t kBadgeMaxChars = 6;

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Removes Unicode white space (the White_Space property) from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 are never removed.
std::string_view trim_unicode(std::string_view s);

// An http(s) address in its standard serialisation; "https://" is put in
// front of text without "://". Errors: "网址不能为空", "网址无效: {e}",
// "暂只支持 http/https，当前: {other}".
Result<std::string> normalize_url(std::string_view text);

// True for a reference to an icon on this machine: "icons/…", "icons\…",
// "file:…" (any case), or an absolute path ending in ".ico" or naming a file.
bool is_local_ref(std::string_view text);

// Trims; keeps "data:image/…", local references and anything with "://";
// puts "https://" in front of the rest. An empty text stays empty.
std::string normalize_icon_ref(std::string_view text);

// The item in its stored form, or the message naming what its kind lacks.
Result<Item> normalize_item(Item item);

}  // namespace tavix::store

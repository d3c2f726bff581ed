// The LAN web app's forms of a media page: no local path ever reaches them.
// Objects are written as sorted maps (their keys in ascending order). Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/media.h"

namespace tavix::medialib {

// Keeps A-Z, a-z, 0-9, "-", ".", "_" and "~"; every other byte of the text
// becomes "%" and two upper-case hexadecimal digits.
std::string encode_path_segment(std::string_view text);

// "/m/{root}/{rel}" and "/t/{root}/{rel}?v={mtime}", each "/"-separated
// piece of `rel` encoded (empty pieces kept).
std::string media_url(std::uint64_t root, std::string_view rel);
std::string thumb_url(std::uint64_t root, std::string_view rel, std::uint64_t mtime);

// Roots as {count, index, name}; items as {kind, mtime, name, rel, root,
// size, thumb, url}.
nlohmann::json web_roots_json(const std::vector<MediaRootInfo>& roots);
nlohmann::json web_items_json(const std::vector<MediaItem>& items);

// The bodies of "/api/items" ({items, offset, roots, scannedAt, total,
// truncated}) and "/api/state" (the same without items and offset).
nlohmann::json web_items_body(const MediaPage& page);
nlohmann::json web_state_body(const MediaPage& page);

}  // namespace tavix::medialib

// The site-icon cache as the sync sees it: icons.json (copied whole) and the
// icon files under "icons/" of the configuration folder, each named by the
// 64-bit FNV-1a hash of its bytes as 16 lower-case hexadecimal digits.
//
// Threads: safe from any thread; icons.json is written under its own lock.
// Every write is atomic.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tavix::sync {

// FNV-1a (64-bit) of the bytes as 16 lower-case hexadecimal digits.
std::string icon_hash(std::string_view bytes);

// True only for the form icon files are named by: 16 of 0-9a-f. Hashes that
// arrive from a page or a peer are used as file names only in this form.
bool is_icon_hash(std::string_view text);

// The MIME type of a recognised image, or none.
std::optional<std::string> sniff_image_mime(std::string_view bytes);

// The form icons.json is stored in: an object of small objects (one entry
// per page address, its members scalars or values nested at most
// kMaxIconEntryDepth levels below the entry). Values from a peer are held to
// it, so neither the copies nor the indented file can grow with the depth.
inline constexpr int kMaxIconEntryDepth = 4;
bool is_icon_index(const nlohmann::json& value);

// icons.json as whatever JSON it holds (through the strict reader); an empty
// object when it is missing, unreadable or not JSON. A byte-order mark is
// not skipped, so a file that starts with one reads as an empty object.
nlohmann::json load_icons_json_value(const std::filesystem::path& dir);
// Writes an icon index (anything else is refused), pretty-printed. A stored
// file that does not parse is kept aside first; when it cannot be, nothing
// is written.
Status save_icons_json_value(const std::filesystem::path& dir, const nlohmann::json& value);

// For each requested hash in icon-file form whose file can be read: the
// hash mapped to the file's bytes in base64. Others are left out.
std::map<std::string, std::string> read_icon_blobs(const std::filesystem::path& dir,
                                                   const std::vector<std::string>& hashes);

// Writes bytes as icons/<name>; the name must be in icon-file form.
Status write_icon_file(const std::filesystem::path& dir, std::string_view name, std::string_view bytes);

}  // namespace tavix::sync

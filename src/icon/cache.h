// The site-icon cache every icon path shares: icons.json (site key ->
// IconEntry) and the icons folder, whose files are named by the 64-bit FNV-1a
// hash of their bytes as 16 lower-case hexadecimal digits. Also the small
// rules every icon path uses: the site key of an address, MIME sniffing,
// Base64 and data URLs.
//
// The folder arguments are the configuration folder; an empty path means the
// folder is unknown, and every routine then skips its disk work.
//
// Threads: everything here is safe from any thread. This file is the one
// writer of icons.json: every write (a refresh's outcomes, a sync apply)
// holds the icons.json lock across read, merge and atomic replace, so no
// writer loses another's entries and a reader never sees a partial file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "records/icons.h"

namespace tavix::icon {

// FNV-1a (64-bit) of the bytes as 16 lower-case hexadecimal digits.
std::string icon_file_hash(std::string_view bytes);

// True for the form icon files are named by: 16 hexadecimal digits, in
// either case. Hashes that arrive from a page or a peer are used as file
// names only in this form.
bool is_icon_hash(std::string_view text);

// The file name a hash stands for: files are written under the lower-case
// digits (icon_file_hash), so an index or a peer that writes them in capitals
// finds the same file. Any other name is returned unchanged.
std::string icon_file_name(std::string_view name);

// The MIME type of a recognised image (png, jpeg, gif, webp, x-icon, bmp,
// svg+xml), or none.
std::optional<std::string> sniff_image_mime(std::string_view bytes);

// The largest side, in pixels, of an icon the program keeps or shows. An
// icon is drawn at 16 to 64 pixels; a larger claim is only a cost (the page's
// web process decodes the whole picture, on every machine the icon syncs to).
inline constexpr std::uint32_t kMaxIconSide = 1024;

// The MIME type of icon bytes the program takes (fetched, read from a local
// file or the cache, or received by sync): sniff_image_mime's, unless the
// picture's header claims more than kMaxIconSide pixels a side, which is
// refused (and logged) before anything decodes it.
std::optional<std::string> icon_image_mime(std::string_view bytes);

std::string base64_encode(std::string_view bytes);
// "data:" + mime + ";base64," + Base64 of the bytes.
std::string icon_data_url(std::string_view mime, std::string_view bytes);

// The key a site is cached under: the serialised http(s) address, or
// "https://" before the serialisation of any other absolute URL; none for a
// text that does not parse as an absolute URL.
std::optional<std::string> icon_url_key(std::string_view text);

// Paths in the configuration folder; none when it is unknown. icons_dir
// creates the folder (a failure is ignored).
std::optional<std::filesystem::path> icons_dir(const std::filesystem::path& config);
std::optional<std::filesystem::path> icon_file_path(const std::filesystem::path& config, std::string_view name);

// The reader of icons.json: one object of entries (objects with any of the
// five keys, or arrays of at most five in field order); a repeated key, a
// byte-order mark or trailing text makes the whole text unreadable.
Result<IconCache> read_icons_text(std::string_view text);
// The same rules for a value that arrives already parsed (a sync peer's).
Result<IconCache> read_icons_value(const nlohmann::json& value);

// icons.json as a map; empty when unknown, missing or unreadable.
IconCache load_icons_json(const std::filesystem::path& config);

// Stores the entries over the file's current content (other keys kept),
// under the icons.json lock. The file is written only when something
// changed; an unreadable file is kept aside as ".bad" first (when that
// fails nothing is written). Pretty, five keys per entry, "{}" when empty.
Status merge_icons_json(const std::filesystem::path& config,
                        const std::vector<std::pair<std::string, IconEntry>>& entries);

// For the sync client: icons.json as whatever JSON it holds (an empty object
// when unknown, missing, unreadable or not JSON; no byte-order mark skipped).
nlohmann::json load_icons_json_value(const std::filesystem::path& config);
// The sync apply: the value must read as an icons map (else the reader's
// error and nothing is written); its entries are merged over the file.
// Without a folder: "找不到配置目录".
Status save_icons_json_value(const std::filesystem::path& config, const nlohmann::json& value);

// For each requested hash in icon-file form whose file can be read: the
// hash mapped to the file's bytes in Base64. Others are left out.
std::map<std::string, std::string> read_icon_blobs(const std::filesystem::path& config,
                                                   const std::vector<std::string>& hashes);

// Writes bytes as icons/<name> atomically; the name must be in icon-file
// form. Without a folder: "找不到配置目录".
Status write_icon_file(const std::filesystem::path& config, std::string_view name, std::string_view bytes);

}  // namespace tavix::icon

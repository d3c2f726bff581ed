/*
 * Keeps the icon index and the icon files in the configuration folder, and recognises and encodes
 * icon bytes. Both ways of changing the index, merge_icons_json and save_icons_json_value, end in
 * merge_locked, which reads the current entries, lays the new ones over them and replaces the file
 * under one lock. The loaders take no lock and rely on the replacement being atomic. They turn
 * failures into empty results, while the writers report them as a Status.
 */
#include "icon/cache.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/log.h"
#include "core/file_locks.h"
#include "i18n/i18n.h"
#include "image/picture_size.h"
#include "json/strict.h"
#include "text/base64.h"
#include "text/fnv.h"
#include "text/trim.h"
#include "url/url.h"

namespace tavix::icon {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kIconsJson = "icons.json";

// The length test comes first because substr throws when `at` lies past the end; a text that is
// too short is simply no match.
bool starts_with_at(std::string_view s, size_t at, std::string_view p) {
  return s.size() >= at + p.size() && s.substr(at, p.size()) == p;
}

// Translated at each call, so the message follows the calling thread's language.
Status no_folder() { return err(tr("找不到配置目录")); }

// The file's entries for a writer, under the lock. A file that does not
// parse is kept aside first; one that cannot be read at all (a folder in its
// place, no permission) or kept aside is not written over.
Status current_entries(const fs::path& path, IconCache& out) {
  FileRead r = read_file(path);
  // A missing file counts as an empty index, not as an error. `out` is left untouched, so the
  // caller must pass in an empty map.
  if (r.status == ReadStatus::NotFound) return {};
  if (r.status != ReadStatus::Ok) return err("icons.json: " + (r.error.empty() ? std::string("unreadable") : r.error));
  auto m = read_icons_text(r.bytes);
  if (m.ok()) {
    out = std::move(m).value();
    return {};
  }
  if (!keep_aside_bad(path, "icon", m.error()))
    return err("cannot keep the damaged icons.json aside; not overwriting it");
  return {};
}

Status merge_locked(const fs::path& config, const std::vector<std::pair<std::string, IconEntry>>& entries) {
  fs::path path = config / kIconsJson;
  // Per file: another data folder's icons.json has its own lock.
  std::lock_guard lk(file_lock_of(path, LockRank::IconsFile));
  IconCache cur;
  // Has to run under the lock: entries read before taking it could be out of date by the time the
  // merged file is written.
  TAVIX_TRY(current_entries(path, cur));
  bool changed = false;
  // Pairs are applied in order, so when a key occurs twice in `entries` its last entry stays.
  for (const auto& [key, entry] : entries) {
    auto [it, inserted] = cur.try_emplace(key, entry);
    if (inserted) {
      changed = true;
    } else if (!(it->second == entry)) {
      it->second = entry;
      changed = true;
    }
  }
  if (!changed) return {};
  return write_file_atomic(path, cur.empty() ? std::string("{}") : write_pretty(cur), WriteOptions{false, 0644});
}

}  // namespace

std::string icon_file_hash(std::string_view bytes) { return text::hex64(text::fnv1a64(bytes)); }

// A text that passes holds no "/" or ".", so as a file name it stays directly inside the icons
// folder.
bool is_icon_hash(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string icon_file_name(std::string_view name) {
  std::string out(name);
  if (is_icon_hash(name))
    for (char& c : out)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> sniff_image_mime(std::string_view b) {
  if (starts_with_at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with_at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_at(b, 0, "GIF87a") || starts_with_at(b, 0, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 carry the RIFF length, which differs from file to file, so the two tags around
  // them are tested separately.
  if (b.size() > 12 && starts_with_at(b, 0, "RIFF") && starts_with_at(b, 8, "WEBP")) return "image/webp";
  // The explicit length is needed: built from the bare literal, the view would end at the leading
  // NUL, be empty and match every input.
  if (starts_with_at(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with_at(b, 0, "BM")) return "image/bmp";
  // SVG is text without a fixed signature, so its opening is looked for after an optional
  // byte-order mark and then ASCII white space, in that order. Markup that starts beyond these 256
  // bytes is not recognised.
  std::string_view head = b.substr(0, 256);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  size_t i = head.find_first_not_of("\t\n\f\r ");
  if (i == std::string_view::npos) return std::nullopt;
  head.remove_prefix(i);
  if (head.starts_with("<svg") || head.starts_with("<?xml") || head.starts_with("<!DOCTYPE svg"))
    return "image/svg+xml";
  return std::nullopt;
}

// Sniffing comes first, so unrecognised bytes are not measured. The limit is inclusive: a side of
// 1024 passes, and 1025 on either axis is refused.
std::optional<std::string> icon_image_mime(std::string_view bytes) {
  auto mime = sniff_image_mime(bytes);
  if (!mime) return std::nullopt;
  // A header too short or damaged to read is left to the decoder, which
  // cannot size a picture from it either.
  if (auto size = image::picture_size(bytes); size && (size->w > kMaxIconSide || size->h > kMaxIconSide)) {
    log_line("icon", "refused a " + *mime + " of " + std::to_string(size->w) + "x" + std::to_string(size->h) +
                         " pixels (" + std::to_string(bytes.size()) + " bytes)");
    return std::nullopt;
  }
  return mime;
}

std::string base64_encode(std::string_view bytes) { return text::base64_encode(bytes); }

std::string icon_data_url(std::string_view mime, std::string_view bytes) {
  std::string out;
  // 13 is "data:" (5) plus ";base64," (8). Base64 gives 4 characters for each started group of 3
  // bytes, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve(13 + mime.size() + (bytes.size() + 2) / 3 * 4);
  out += "data:";
  out += mime;
  out += ";base64,";
  text::base64_append(out, bytes);
  return out;
}

std::optional<std::string> icon_url_key(std::string_view text) {
  auto u = url::parse(text::trim(text));
  if (!u.ok()) return std::nullopt;
  if (u->scheme() == "http" || u->scheme() == "https") return u->href;
  // The prefix means that every key starts with an http or https scheme.
  return "https://" + u->href;
}

std::optional<fs::path> icons_dir(const fs::path& config) {
  if (config.empty()) return std::nullopt;
  fs::path d = config / "icons";
  std::error_code ec;
  // The error code keeps create_directories from throwing; if the folder is still missing, the
  // later read or write reports it.
  fs::create_directories(d, ec);
  return d;
}

// Builds the path without creating the folder or checking that `name` has hash form.
std::optional<fs::path> icon_file_path(const fs::path& config, std::string_view name) {
  if (config.empty()) return std::nullopt;
  return config / "icons" / icon_file_name(name);
}

Result<IconCache> read_icons_text(std::string_view text) { return read_icon_cache_text(text); }

Result<IconCache> read_icons_value(const nlohmann::json& value) { return read_json_value<IconCache>(value); }

IconCache load_icons_json(const fs::path& config) {
  if (config.empty()) return {};
  FileRead r = read_file(config / kIconsJson);
  if (r.status != ReadStatus::Ok) return {};
  // A rejected text gives the same empty map as a missing file. The result is therefore no basis
  // for rewriting the index; changes go through merge_icons_json.
  auto m = read_icons_text(r.bytes);
  return m.ok() ? std::move(m).value() : IconCache{};
}

Status merge_icons_json(const fs::path& config, const std::vector<std::pair<std::string, IconEntry>>& entries) {
  if (config.empty()) return no_folder();
  return merge_locked(config, entries);
}

nlohmann::json load_icons_json_value(const fs::path& config) {
  if (config.empty()) return nlohmann::json::object();
  FileRead r = read_file(config / kIconsJson);
  if (r.status != ReadStatus::Ok) return nlohmann::json::object();
  // Parsed as plain JSON and not checked as an icon map, so the caller may get something other
  // than an object.
  auto v = json::parse_generic(r.bytes);
  return v.ok() ? std::move(v).value() : nlohmann::json::object();
}

Status save_icons_json_value(const fs::path& config, const nlohmann::json& value) {
  if (config.empty()) return no_folder();
  // The whole value is checked before the lock is taken, so one bad entry means that none of them
  // is merged.
  auto m = read_icons_value(value);
  if (!m.ok()) return Error{m.error()};
  std::vector<std::pair<std::string, IconEntry>> entries(m->begin(), m->end());
  return merge_locked(config, entries);
}

std::map<std::string, std::string> read_icon_blobs(const fs::path& config, const std::vector<std::string>& hashes) {
  std::map<std::string, std::string> out;
  auto folder = icons_dir(config);
  if (!folder) return out;
  for (const auto& h : hashes) {
    // A hash already answered is not read again. Results keep the requested spelling, so the same
    // hash in capitals and in lower case gives two keys for one file.
    if (!is_icon_hash(h) || out.count(h)) continue;
    FileRead r = read_file(*folder / icon_file_name(h));
    if (r.status == ReadStatus::Ok) out.emplace(h, text::base64_encode(r.bytes));
  }
  return out;
}

Status write_icon_file(const fs::path& config, std::string_view name, std::string_view bytes) {
  // The folder is checked before the name, so an unknown folder is the error reported even when
  // the name is bad too.
  auto folder = icons_dir(config);
  if (!folder) return no_folder();
  if (!is_icon_hash(name)) return err("not an icon file name: " + std::string(name));
  return write_file_atomic(*folder / icon_file_name(name), bytes, WriteOptions{false, 0644});
}

}  // namespace tavix::icon

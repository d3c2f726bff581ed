/*
 * Keeps an ordered list of starred paths in memory and mirrors it to a JSON file. The public calls
 * that touch the list take the lock and load the file on first use. A change is made in memory
 * first and written straight after, and the earlier list is put back when the write fails. The
 * functions ending in _locked expect the caller to hold the lock already.
 */
#include "filesearch/favorites.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "core/log.h"
#include "filesearch/query.h"
#include "i18n/i18n.h"
#include "text/trim.h"

namespace tavix::filesearch {
namespace {

// A list this long is no list of favourites.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

// The list, or the reason the bytes are not one.
Result<std::vector<std::string>> parse_list(const std::string& bytes) {
  // The JSON parser skips a leading byte-order mark by itself, so the mark has to be caught on the
  // raw bytes.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return err("byte-order mark");
  // With exceptions off, broken JSON gives a discarded value, which is not an array and so fails
  // the next test.
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (!doc.is_array()) return err("not a JSON array");
  std::vector<std::string> out;
  for (const auto& v : doc) {
    if (!v.is_string()) return err("an entry that is not a text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// "/a/b//" gives "/a/b", while "/" gives an empty key.
std::string fav_key(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

void Favorites::load_locked() {
  if (loaded_) return;
  // Set before the read, so a failed read is not tried again: the list stays empty and bad_ holds
  // the reason until the next write.
  loaded_ = true;
  if (!file_) return;
  FileRead read = read_file(*file_, kMaxFileBytes);
  if (read.status == ReadStatus::NotFound) return;
  if (read.status != ReadStatus::Ok) {
    bad_ = read.status == ReadStatus::TooLarge ? std::string("too large") : read.error;
    return;
  }
  auto list = parse_list(read.bytes);
  if (!list.ok()) {
    bad_ = list.error();
    return;
  }
  list_ = std::move(*list);
}

Status Favorites::write_locked() {
  if (!file_) return {};
  // The unusable file is kept for the user before the new list replaces it.
  if (bad_) {
    keep_aside_bad(*file_, "fav", *bad_);
    bad_.reset();
  }
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);  // a failure shows in the write
  nlohmann::json doc = list_;
  // A path may hold bytes that are not UTF-8; the default handler would throw on them, while this
  // one writes U+FFFD in their place.
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto failure = write_file_atomic_os(*file_, text)) {
    std::string why = std::generic_category().message(failure->code);
    log_line("fav", "could not write favorites.json: " + why);
    return err(why);
  }
  return {};
}

Status Favorites::set(std::string_view path, bool on) {
  std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return err(tr("这条记录没有路径"));
  std::lock_guard lk(mu_);
  load_locked();
  std::vector<std::string> before = list_;
  if (on) {
    std::string key = fav_key(trimmed);
    // A path already starred keeps its place and its stored spelling, and nothing is written.
    for (const auto& p : list_)
      if (fav_key(p) == key) return {};
    list_.insert(list_.begin(), std::string(trimmed));
  } else {
    std::string key = fav_key(path);
    std::erase_if(list_, [&](const std::string& p) { return fav_key(p) == key; });
    if (list_.size() == before.size()) return {};
  }
  if (auto st = write_locked(); !st.ok()) {
    list_ = std::move(before);
    return st;
  }
  return {};
}

std::vector<std::string> Favorites::paths() {
  std::lock_guard lk(mu_);
  load_locked();
  return list_;
}

std::vector<FileHit> Favorites::favorite_hits() {
  std::vector<std::string> list = paths();
  std::vector<FileHit> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(file_hit_from_path(p));
  return out;
}

}  // namespace tavix::filesearch

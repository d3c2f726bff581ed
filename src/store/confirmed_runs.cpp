/*
 * Remembers, per item id, hashes of the fields that decide what an item runs, and keeps them in a
 * JSON file. A changed field gives another hash, so the item counts as unconfirmed again. mu_
 * guards the map, which is reread when the file's stamp changes; writers also take the file lock
 * around reread, add and write. With an empty path everything stays in memory.
 */
#include "store/confirmed_runs.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/log.h"
#include "json/strict.h"
#include "text/utf8.h"

namespace tavix::store {
namespace {

// Upper-case digits are refused because hashes are compared as text and run_fields_hash writes
// lower case.
bool is_hash(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// confirmed() answers true without a check for any kind not listed here, so a new kind that runs
// something must be added.
bool runs_something(const Item& item) {
  const std::string& k = item.kind;
  return k == "local" || k == "remote" || k == "extension" || k == "indicator";
}

std::string run_fields_hash(const Item& item) {
  std::string input;
  // The length before each field marks where it ends: kind "local" with command "ls" starts
  // "5:local2:ls", so text moved between fields changes the hash. Changing the fields or their
  // order makes stored confirmations stop matching.
  for (const std::string* f : {&item.kind, &item.command, &item.script, &item.host, &item.repo, &item.entry}) {
    input += std::to_string(f->size());
    input.push_back(':');
    input += *f;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  // The empty text means no hash: add() stores nothing for it and confirmed() answers false.
  if (EVP_Digest(input.data(), input.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

ConfirmedRuns::ConfirmedRuns(std::filesystem::path file) : file_(std::move(file)) {}

void ConfirmedRuns::add(Map& m, const Item& item) {
  if (!runs_something(item)) return;
  std::string h = run_fields_hash(item);
  if (h.empty()) return;
  auto& list = m[item.id];
  // A repeated hash moves to the end, so the front is the one confirmed longest ago and is dropped
  // first: [a, b] plus a gives [b, a].
  std::erase(list, h);
  list.push_back(std::move(h));
  while (list.size() > kConfirmedPerItem) list.erase(list.begin());
}

void ConfirmedRuns::refresh_locked() {
  if (file_.empty()) {
    loaded_ = true;
    return;
  }
  // Taken before the read, so a change made during it shows as a new stamp next time.
  auto now = file_stamp(file_);
  if (loaded_ && now == stamp_) return;
  loaded_ = true;
  stamp_ = now;
  // Cleared before reading, so a file that can't be used leaves nothing confirmed.
  known_.clear();
  bad_.reset();
  // Only a regular file is read: anything else in its place confirms nothing.
  FileRead r = read_file(file_, kMaxConfirmedBytes);
  if (r.status == ReadStatus::NotFound) return;
  auto bad = [&](std::string_view why) { log_line("run", "confirmed_runs.json not used (" + std::string(why) + "): runs ask again"); };
  if (r.status != ReadStatus::Ok) return bad(r.status == ReadStatus::TooLarge ? "too large" : r.error);
  if (!text::utf8_valid(r.bytes)) return bad("not UTF-8");
  auto parsed = json::parse_generic(json::strip_one_bom(r.bytes));
  if (!parsed.ok() || !parsed->is_object()) {
    bad_ = parsed.ok() ? std::string("not an object") : parsed.error();
    return bad(*bad_);
  }
  for (const auto& [id, hashes] : parsed->items()) {
    if (!hashes.is_array()) continue;
    auto& list = known_[id];
    for (const auto& h : hashes)
      if (h.is_string() && is_hash(h.get_ref<const std::string&>()) && list.size() < kConfirmedPerItem)
        list.push_back(h.get<std::string>());
  }
}

Status ConfirmedRuns::write_locked() {
  if (file_.empty()) return {};
  // A file that did not parse is kept for a look before it is replaced.
  if (bad_) {
    (void)keep_aside_bad(file_, "run", *bad_);
    bad_.reset();
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [id, hashes] : known_) out[id] = hashes;
  Status w = write_file_atomic(file_, out.dump(2) + "\n");
  // Taken again so that this write isn't mistaken for a foreign change and reread.
  stamp_ = file_stamp(file_);
  if (!w.ok()) log_line("run", "cannot write confirmed_runs.json: " + w.error());
  return w;
}

bool ConfirmedRuns::confirmed(const Item& item) {
  if (!runs_something(item)) return true;
  std::string h = run_fields_hash(item);
  std::lock_guard lk(mu_);
  refresh_locked();
  auto it = known_.find(item.id);
  return it != known_.end() && !h.empty() && std::find(it->second.begin(), it->second.end(), h) != it->second.end();
}

Status ConfirmedRuns::confirm(const Item& item) {
  if (!runs_something(item)) return {};
  std::lock_guard lk(mu_);
  // Another instance on this folder writes under the same lock; its
  // confirmations are read back before this one is added.
  FileLock lock = file_.empty() ? FileLock() : FileLock::acquire(file_);
  refresh_locked();
  add(known_, item);
  return write_locked();
}

Status ConfirmedRuns::adopt_if_new(const std::vector<Item>& items) {
  std::lock_guard lk(mu_);
  FileLock lock = file_.empty() ? FileLock() : FileLock::acquire(file_);
  // Must come before refresh_locked(), which sets loaded_. An existing file, even an unreadable
  // one, is not new, so its items are not adopted.
  bool fresh = file_.empty() ? !loaded_ : !file_stamp(file_).has_value();
  refresh_locked();
  if (!fresh) return {};
  for (const Item& it : items) add(known_, it);
  return write_locked();
}

}  // namespace tavix::store

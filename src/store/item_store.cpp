/*
 * Keeps the item list in AppState and items.json in step. Loading, refreshing and saving each run
 * inside a turn from begin_turn, which holds the file locks. stamp_ records which version of the
 * file the list reflects, and bad_reason_ carries a parse failure from a read to the next write,
 * which must set the damaged file aside first. Listeners are told through announce and broadcast,
 * after the turn has ended.
 */
#include "store/item_store.h"

#include <algorithm>
#include <chrono>

#include "core/fileio.h"
#include "core/log.h"
#include "json/strict.h"
#include "platform/page_hooks.h"
#include "platform/shell.h"
#include "store/item_norm.h"
#include "text/utf8.h"

namespace tavix::store {
namespace fs = std::filesystem;

namespace {

std::int64_t system_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Item seed_item(std::string id, std::string name, std::string url, std::string color) {
  Item it;
  it.id = std::move(id);
  it.name = std::move(name);
  it.url = std::move(url);
  it.color = std::move(color);
  it.kind = "website";
  it.size = "large";
  it.badgeColor = "#f47067";
  return it;
}

std::vector<Item> seed_items() {
  return {seed_item("seed-github", "GitHub", "https://github.com/", "#3fb950"),
          seed_item("seed-google", "Google", "https://www.google.com/", "#58a6ff")};
}

// Compares ids only: a seed the user renamed or recoloured still counts as a seed, and an empty
// list gives false.
bool holds_more_than_seeds(const std::vector<Item>& items) {
  std::vector<Item> seeds = seed_items();
  for (const auto& it : items) {
    bool seed = false;
    for (const auto& s : seeds) seed = seed || s.id == it.id;
    if (!seed) return true;
  }
  return false;
}

// The later initializers read the member opts_, not the moved-from parameter. This relies on
// opts_, own_history_ and history_ being declared in that order.
ItemStore::ItemStore(StoreOptions opts)
    : opts_(std::move(opts)),
      own_history_(opts_.history ? nullptr : std::make_unique<History>()),
      history_(opts_.history ? opts_.history : own_history_.get()) {
  if (!opts_.now_ns) opts_.now_ns = system_now_ns;
}

fs::path ItemStore::config_dir() const { return opts_.config_dir; }

const ItemEvents& ItemStore::events() const {
  static const ItemEvents none;  // no listener: nothing happens
  return opts_.events ? *opts_.events : none;
}
fs::path ItemStore::items_path() const { return config_dir() / "items.json"; }

Status ItemStore::ensure_items_loaded(AppState& st) {
  return st.ensure_items_loaded([this] { return load_or_seed(); });
}

// The mutex comes first, so threads of this process queue on it before one of them asks for the
// advisory lock. Turn's members are destroyed in reverse order, which lets go of the advisory lock
// before the mutex.
ItemStore::Turn ItemStore::begin_turn() {
  Turn t{std::unique_lock<RankedMutex>(file_mu_), FileLock()};
  t.lock = FileLock::acquire(items_path());
  return t;
}

namespace {
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// items.json's bytes (UTF-8 checked) as the list; the error says why they
// do not parse.
Result<std::vector<Item>> parse_items(std::string_view text) {
  text = json::strip_one_bom(text);
  return read_json_text<std::vector<Item>>(text);
}
}  // namespace

Result<std::vector<Item>> ItemStore::load_or_seed() {
  fs::path path = items_path();
  Turn turn = begin_turn();
  // The first load comes at start: clear what writers killed mid-write left.
  if (int n = remove_stale_temp_files(config_dir()); n > 0)
    log_line("store", "removed " + std::to_string(n) + " temp file(s) left by interrupted writes");
  FileRead r = read_file(path);
  if (r.status == ReadStatus::NotFound) {
    // Only a file that does not exist is seeded: one that exists but cannot
    // be read is the user's list and is never written over.
    std::vector<Item> seeds = seed_items();
    TAVIX_TRY(write_locked(write_pretty(seeds)));
    return seeds;
  }
  if (r.status != ReadStatus::Ok) return err(r.error);
  // Not UTF-8: unreadable, like a file that cannot be opened.
  if (!text::utf8_valid(r.bytes)) return err(std::string(kNotUtf8));
  // Set before parsing, so a file that does not parse also counts as seen and the next turn does
  // not read it again.
  stamp_ = file_stamp(path);
  auto parsed = parse_items(r.bytes);
  if (!parsed.ok()) {
    log_line("store", "items.json does not parse (" + parsed.error() + "); the dock starts empty");
    bad_reason_ = parsed.error();
    return std::vector<Item>{};
  }
  return parsed;
}

Status ItemStore::refresh_locked(AppState& st, Reloaded& seen) {
  fs::path path = items_path();
  // Taken before the read: if the file is replaced in between, the stored stamp is older than the
  // content and the next turn simply reads again.
  std::optional<FileStamp> now = file_stamp(path);
  // Gone: the next write puts the list back. Unchanged: nothing to read.
  if (!now || now == stamp_) return {};
  FileRead r = read_file(path);
  if (r.status == ReadStatus::NotFound) return {};
  if (r.status != ReadStatus::Ok) return err(r.error);
  if (!text::utf8_valid(r.bytes)) return err(std::string(kNotUtf8));
  // Set only once the bytes are usable, so after a read or UTF-8 error the next turn tries again
  // instead of taking the file as known.
  stamp_ = now;
  auto parsed = parse_items(r.bytes);
  if (!parsed.ok()) {
    // Kept aside by the next write, as at load; the list here stands.
    log_line("store", "items.json changed on disk and does not parse (" + parsed.error() + ")");
    bad_reason_ = parsed.error();
    return {};
  }
  std::vector<Item> fresh = std::move(parsed).value();
  // The swap and the clearing of the history are one step under the items lock, so no undo can
  // meet the new list with old entries. The old list is handed out for the comparison below, which
  // needs no lock.
  std::vector<Item> before = st.update_items([&](std::vector<Item>& list) {
    std::vector<Item> old = std::move(list);
    list = fresh;
    history_->clear();
    return old;
  });
  // With A, B before and a changed B plus C now, gone gets A and saved gets B and C. Items equal
  // in both lists are not reported.
  for (const auto& it : before)
    if (std::none_of(fresh.begin(), fresh.end(), [&](const Item& f) { return f.id == it.id; }))
      seen.gone.push_back(it.id);
  for (const auto& it : fresh)
    if (std::find(before.begin(), before.end(), it) == before.end()) seen.saved.push_back(it);
  return {};
}

void ItemStore::announce(const Reloaded& seen) const {
  for (const auto& id : seen.gone) {
    events().item_windows_close.notify(id);
    events().item_removed.notify(id);
  }
  for (const auto& it : seen.saved) events().item_saved.notify(it.id, it);
}

Status ItemStore::write_locked(const std::string& text) {
  fs::path path = items_path();
  // If the damaged file cannot be set aside, the write is refused and bad_reason_ stays, so the
  // next write tries again. symlink_status looks at the link itself, so a link whose target is
  // missing still counts as present.
  if (bad_reason_) {
    // Keep the damaged file for the user before the first write replaces it.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)) && !keep_aside_bad(path, "store", *bad_reason_))
      return err("cannot keep the damaged items.json aside; not overwriting it");
    bad_reason_.reset();
  }
  TAVIX_TRY(write_file_atomic(path, text, WriteOptions{opts_.fsync, 0644}));
  // Marks this write as our own; otherwise the next refresh would take it for another process's
  // change and clear the undo history.
  stamp_ = file_stamp(path);
  return {};
}

Status ItemStore::save_locked(AppState& st) {
  std::string text = st.update_items([](std::vector<Item>& v) { return write_pretty(v); });
  return write_locked(text);
}

// Deliberately without refresh_locked: after replace_all, a reload of a changed file would put the
// file's list over the new one.
Status ItemStore::save_items(AppState& st) {
  Turn turn = begin_turn();
  return save_locked(st);
}

// A load error is dropped here, so the caller cannot tell it from an unknown id; list_items does
// report it.
std::optional<Item> ItemStore::find_item(AppState& st, std::string_view id) {
  (void)ensure_items_loaded(st);
  return st.find_item(id);
}

Result<std::vector<Item>> ItemStore::list_items(AppState& st) {
  TAVIX_TRY(ensure_items_loaded(st));
  return st.items();
}

void ItemStore::broadcast(platform::Shell* shell) const {
  events().sites_changed.notify();
  if (!shell) return;
  shell->emit("items-changed", "null");
  platform::push_dock_refresh(shell);
}

Result<std::string> ItemStore::new_id(const std::vector<Item>& items) {
  std::int64_t now = opts_.now_ns();
  if (now < 0) return err("system clock is before 1970-01-01");
  // Never hand out the same id twice, even when the clock repeats or steps
  // back, and never one that an item already has.
  std::int64_t last = last_id_.load();
  std::int64_t id;
  do {
    // With the clock and last both at 1000 this gives 1001; if an item already has "1001", the
    // loop moves on to 1002. The scan restarts after each step because an earlier item may hold
    // the next number. If another thread changed last_id_ meanwhile, the exchange fails, reloads
    // last and the search starts over.
    id = std::max(now, last + 1);
    for (bool taken = true; taken;) {
      taken = false;
      std::string text = std::to_string(id);
      for (const auto& it : items)
        if (it.id == text) taken = true;
      if (taken) ++id;
    }
  } while (!last_id_.compare_exchange_weak(last, id));
  return std::to_string(id);
}

std::vector<Item> ItemStore::replace_all(AppState& st, std::vector<Item> items, const std::function<void()>& swapped) {
  return st.update_items([&](std::vector<Item>& list) {
    // After the swap the parameter holds the old list, which is moved out as the result. swapped
    // must not take a lock that ranks before the items lock.
    list.swap(items);
    history_->clear();
    if (swapped) swapped();
    return std::move(items);
  });
}

}  // namespace tavix::store

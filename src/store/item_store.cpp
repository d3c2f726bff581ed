#include "store/item_store.h"

#include <chrono>

#include "core/fileio.h"
#include "core/log.h"
#include "platform/page_push.h"
#include "platform/shell.h"
#include "store/item_norm.h"
#include "text/utf8.h"

namespace tavix::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// What the dock page runs when the list changed: redraw, then let its sync
// client push the change.
constexpr std::string_view kDockRefreshScript =
    "window.__dockRefresh && window.__dockRefresh();window.__syncLocalChange && window.__syncLocalChange()";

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

bool holds_more_than_seeds(const std::vector<Item>& items) {
  std::vector<Item> seeds = seed_items();
  for (const auto& it : items) {
    bool seed = false;
    for (const auto& s : seeds) seed = seed || s.id == it.id;
    if (!seed) return true;
  }
  return false;
}

ItemStore::ItemStore(StoreOptions opts)
    : opts_(std::move(opts)),
      own_history_(opts_.history ? nullptr : std::make_unique<History>()),
      history_(opts_.history ? opts_.history : own_history_.get()) {
  if (!opts_.now_ns) opts_.now_ns = system_now_ns;
}

fs::path ItemStore::config_dir() const { return opts_.config_dir; }

const kernel::ItemEvents& ItemStore::events() const {
  static const kernel::ItemEvents none;  // no listener: nothing happens
  return opts_.events ? *opts_.events : none;
}
fs::path ItemStore::items_path() const { return config_dir() / "items.json"; }

Status ItemStore::ensure_items_loaded(AppState& st) {
  return st.ensure_items_loaded([this] { return load_or_seed(); });
}

Result<std::vector<Item>> ItemStore::load_or_seed() {
  fs::path path = items_path();
  std::lock_guard lk(file_mu_);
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
  if (r.status == ReadStatus::Failed) return err(r.error);
  if (!text::utf8_valid(r.bytes)) return err("stream did not contain valid UTF-8");
  std::string_view text = r.bytes;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  auto parsed = read_json_text<std::vector<Item>>(text);
  if (!parsed.ok()) {
    log_line("store", "items.json does not parse (" + parsed.error() + "); the dock starts empty");
    bad_reason_ = parsed.error();
    return std::vector<Item>{};
  }
  return parsed;
}

Status ItemStore::write_locked(const std::string& text) {
  fs::path path = items_path();
  if (bad_reason_) {
    // Keep the damaged file for the user before the first write replaces it.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec)) && !keep_aside_bad(path, "store", *bad_reason_))
      return err("cannot keep the damaged items.json aside; not overwriting it");
    bad_reason_.reset();
  }
  return write_file_atomic(path, text, WriteOptions{opts_.fsync, 0644});
}

Status ItemStore::save_items(AppState& st) {
  std::lock_guard lk(file_mu_);
  std::string text = st.update_items([](std::vector<Item>& v) { return write_pretty(v); });
  return write_locked(text);
}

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
  platform::push_to_page(shell, "dock", std::string(kDockRefreshScript));
}

Result<std::string> ItemStore::new_id(const std::vector<Item>& items) {
  std::int64_t now = opts_.now_ns();
  if (now < 0) return err("system clock is before 1970-01-01");
  // Never hand out the same id twice, even when the clock repeats or steps
  // back, and never one that an item already has.
  std::int64_t last = last_id_.load();
  std::int64_t id;
  do {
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

std::vector<Item> ItemStore::replace_all(AppState& st, std::vector<Item> items) {
  return st.update_items([&](std::vector<Item>& list) {
    list.swap(items);
    history_->clear();
    return std::move(items);
  });
}

}  // namespace tavix::store

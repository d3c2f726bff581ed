// The background refresh of site icons: which sites to handle (jobs), one
// site's decision (fresh, kept, fetched, decoded or read from a local
// file), and a whole run on at most four worker threads whose outcomes are
// merged into icons.json and then announced.
//
// Threads: refresh_one_icon is stateless and runs on any thread. A run
// (run_icon_refresh) blocks its caller until its workers have ended; the
// workers share the loaded map read-only and the outcome list under its
// own mutex. Announcements are made on the caller's thread, in order, after
// icons.json is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icon/fetch.h"
#include "records/icons.h"
#include "records/item.h"

namespace tavix::icon {

inline constexpr std::uint64_t kFreshSeconds = 300;
inline constexpr std::uint64_t kKeepSeconds = 604'799;  // a week less a second
inline constexpr std::size_t kMaxRefreshWorkers = 4;

struct IconJob {
  std::string url;  // as the caller gave it
  std::string key;  // icon_url_key(url)
  std::optional<std::string> icon_override;  // the item's non-blank `icon` field
};

struct IconUpdate {
  std::string url, hash, data;
  bool force = false;
  bool inlined = false;
};
// {"url","hash","data","force","inlined"}, compact.
std::string to_json_text(const IconUpdate& u);

struct IconOutcome {
  std::string key;
  IconEntry entry;
  std::optional<IconUpdate> update;
};

// The key with the user information of its address replaced by "***",
// for log lines.
std::string redact_key(std::string_view key);

// Jobs for the texts in order: texts without a key are dropped, the first
// text of a key wins. An item's non-blank icon field overrides the site of
// its address (or, without one, of its run's detected address); a later
// item of the same key replaces an earlier one.
std::vector<IconJob> build_icon_jobs(const std::vector<std::string>& urls, const std::vector<Item>& items,
                                     const std::map<std::string, std::string>& run_urls);

// ceil(n / 4) jobs per chunk: 10 -> 3,3,3,1.
std::vector<std::size_t> refresh_chunk_sizes(std::size_t n);

struct RefreshEnv {
  Net* net = nullptr;
  std::optional<std::filesystem::path> folder;          // the icons folder; none when unknown
  std::optional<std::filesystem::path> program_folder;  // for "icons/…" references
};

// One site. `now` in seconds since the epoch. None: leave the entry as it
// is and announce nothing.
std::optional<IconOutcome> refresh_one_icon(const IconJob& job, const std::optional<IconEntry>& old,
                                            const RefreshEnv& env, std::uint64_t now);

struct RunOptions {
  std::filesystem::path config;  // empty: unknown
  std::optional<std::filesystem::path> program_folder;
  Net* net = nullptr;
  std::function<std::uint64_t()> now;  // seconds since the epoch
  std::function<void(const IconUpdate&)> announce;
  const std::atomic<bool>* stop = nullptr;  // set: sites not yet begun are skipped
};

// One run: loads icons.json, handles the jobs on the workers, merges the
// outcomes into icons.json's current content, then announces the updates.
// Returns the number of outcomes.
std::size_t run_icon_refresh(const std::vector<IconJob>& jobs, const RunOptions& opts);

}  // namespace tavix::icon

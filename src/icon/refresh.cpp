/*
 * Decides for each site whether its stored icon still stands, and fetches, decodes or reads a new
 * one when it does not. Jobs are built first, one per key, then split into chunks for worker
 * threads that look up the old entry and produce an outcome. An outcome holds the entry to store
 * and, when pages should show something new, an update to announce. Workers only collect outcomes
 * and write cache files; merging and announcing wait until they have all been joined.
 */
#include "icon/refresh.h"

#include <mutex>

#include "core/fileio.h"
#include "core/log.h"
#include "core/owned_threads.h"
#include "icon/cache.h"
#include "icon/discover.h"
#include "icon/local_ref.h"
#include "json/strict.h"
#include "text/trim.h"

namespace tavix::icon {
namespace fs = std::filesystem;
namespace {

bool file_exists(const std::optional<fs::path>& folder, const std::string& name) {
  if (!folder || name.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(*folder / icon_file_name(name), ec);
}

// A failed write is only logged and the entry is still recorded. A later run finds the file
// missing, so it does not take the shortcuts that need it.
void write_cache_file(const std::optional<fs::path>& folder, const std::string& hash, std::string_view bytes) {
  if (!folder) return;
  Status s = write_file_atomic(*folder / hash, bytes, WriteOptions{false, 0644});
  if (!s.ok()) log_line("icon", "cannot write cache/" + hash + ": " + s.error());
}

void log_fetched(const std::string& key, const std::string& mime, size_t n, bool local) {
  log_line("icon", redact_key(key) + " -> " + mime + ", " + std::to_string(n) + " bytes" + (local ? " (local)" : ""));
}

// No age test here: a local file is read on each run and compared by hash. An unchanged file that
// is still in the cache only gets a new time, with no update.
std::optional<IconOutcome> refresh_local(const IconJob& job, const IconEntry& old, const RefreshEnv& env,
                                         std::uint64_t now) {
  auto bytes = read_local_icon(*job.icon_override, env.program_folder);
  if (!bytes) return std::nullopt;
  auto mime = icon_image_mime(*bytes);
  if (!mime) return std::nullopt;
  std::string hash = icon_file_hash(*bytes);
  if (env.folder && old.sha == hash && file_exists(env.folder, old.sha)) {
    IconEntry kept = old;
    kept.at = now;
    return IconOutcome{job.key, kept, std::nullopt};
  }
  write_cache_file(env.folder, hash, *bytes);
  IconEntry e{hash, *mime, *job.icon_override, now, true};
  log_fetched(job.key, *mime, bytes->size(), true);
  return IconOutcome{job.key, e, IconUpdate{job.url, hash, icon_data_url(*mime, *bytes), true, false}};
}

}  // namespace

std::string to_json_text(const IconUpdate& u) {
  std::string out = "{\"url\":";
  json::append_string(out, u.url);
  out += ",\"hash\":";
  json::append_string(out, u.hash);
  out += ",\"data\":";
  json::append_string(out, u.data);
  out += ",\"force\":";
  out += u.force ? "true" : "false";
  out += ",\"inlined\":";
  out += u.inlined ? "true" : "false";
  out += '}';
  return out;
}

std::string redact_key(std::string_view key) {
  std::string out(key);
  size_t at = out.find('@');
  if (at == std::string::npos) return out;
  size_t scheme_end = out.rfind("://", at);
  if (scheme_end == std::string::npos) return out;
  size_t user = scheme_end + 3;
  // A "/", "?" or "#" before the "@" means the "@" lies in the path, query or fragment, and there
  // is no user part to hide.
  if (out.find_first_of("/?#", user) < at) return out;
  out.replace(user, at - user, "***");
  return out;
}

std::vector<IconJob> build_icon_jobs(const std::vector<std::string>& urls, const std::vector<Item>& items,
                                     const std::map<std::string, std::string>& run_urls) {
  std::map<std::string, std::string> overrides;
  for (const auto& it : items) {
    if (text::trim(it.icon).empty()) continue;
    auto key = icon_url_key(it.url);
    // The run's address counts only when the item's own one gives no key.
    if (!key && !run_urls.empty()) {
      auto r = run_urls.find(it.id);
      if (r != run_urls.end()) key = icon_url_key(r->second);
    }
    if (key) overrides[*key] = it.icon;
  }
  std::vector<IconJob> jobs;
  std::map<std::string, bool> seen;
  for (const auto& u : urls) {
    auto key = icon_url_key(u);
    // emplace reports false for a key already seen, which drops later texts of the same key.
    if (!key || !seen.emplace(*key, true).second) continue;
    IconJob j{u, *key, std::nullopt};
    if (auto o = overrides.find(*key); o != overrides.end()) j.icon_override = o->second;
    jobs.push_back(std::move(j));
  }
  return jobs;
}

std::vector<std::size_t> refresh_chunk_sizes(std::size_t n) {
  std::vector<std::size_t> out;
  if (n == 0) return out;
  // Rounding up keeps the number of chunks within the worker limit: 5 jobs give (5 + 3) / 4 = 2,
  // so chunks of 2, 2 and 1.
  std::size_t chunk = std::max<std::size_t>(1, (n + kMaxRefreshWorkers - 1) / kMaxRefreshWorkers);
  for (std::size_t done = 0; done < n; done += chunk) out.push_back(std::min(chunk, n - done));
  return out;
}

std::optional<IconOutcome> refresh_one_icon(const IconJob& job, const std::optional<IconEntry>& old_entry,
                                            const RefreshEnv& env, std::uint64_t now) {
  const IconEntry old = old_entry.value_or(IconEntry{});
  // An entry dated in the future, as after the clock was set back, counts as age 0; the unsigned
  // subtraction would wrap to a huge age.
  const std::uint64_t age = old.at > now ? 0 : now - old.at;
  const bool has_override = job.icon_override.has_value();
  if (has_override && is_local_ref(*job.icon_override)) return refresh_local(job, old, env, now);

  // A pinned entry came from an override. So the source has changed when an override is new or
  // different, and also when an override was removed but the entry is still pinned.
  const bool source_changed = has_override ? (old.src != *job.icon_override || !old.pinned) : old.pinned;
  // At age 299 an unchanged source is left alone, at 300 it is handled. A "data:" source without a
  // hash is one that could not be decoded before, and it is tried again at any age.
  const bool go = source_changed || age >= kFreshSeconds || (old.sha.empty() && old.src.starts_with("data:"));
  if (!go) return std::nullopt;

  std::string source;
  if (has_override) {
    source = *job.icon_override;
  } else {
    auto found = env.net ? discover_icon_url(job.key, *env.net) : std::nullopt;
    if (!found) return std::nullopt;
    source = std::move(*found);
  }
  const bool inline_src = source.size() >= 5 && source.starts_with("data:");

  std::optional<std::string> bytes = decode_data_url(source);
  if (!bytes && inline_src) {
    // Stores the undecodable "data:" text as the source but keeps the old hash and mime, so an
    // earlier cached file stays in use.
    IconEntry e{old.sha, old.mime, source, now, has_override};
    return IconOutcome{job.key, e, std::nullopt};
  }
  if (!bytes) {
    // A given source that is no http(s) address fails like a download.
    if (env.net) bytes = env.net->fetch_icon_bytes(source);
    if (!bytes) return std::nullopt;
  }

  // Must be taken before the write below. If the file was missing, the same hash then still leads
  // to an update, because this remembers the state before the write.
  const bool old_file = env.folder && !old.sha.empty() && file_exists(env.folder, old.sha);
  // Up to 604,799 seconds the old icon stays even if the bytes differ. The time moves to now, so
  // the span counts from the last handled refresh, not from the download.
  if (old_file && !source_changed && old.src == source && age <= kKeepSeconds) {
    IconEntry kept = old;
    kept.at = now;
    return IconOutcome{job.key, kept, std::nullopt};
  }
  auto mime = icon_image_mime(*bytes);
  if (!mime) return std::nullopt;
  std::string hash = icon_file_hash(*bytes);
  write_cache_file(env.folder, hash, *bytes);
  IconEntry e{hash, *mime, source, now, has_override};
  if (hash == old.sha && old_file) return IconOutcome{job.key, e, std::nullopt};
  log_fetched(job.key, *mime, bytes->size(), false);
  // The update is forced only when the source changed, not when the same address merely gave new
  // bytes.
  return IconOutcome{job.key, e,
                     IconUpdate{job.url, hash, icon_data_url(*mime, *bytes), source_changed, inline_src}};
}

std::size_t run_icon_refresh(const std::vector<IconJob>& jobs, const RunOptions& opts) {
  if (jobs.empty()) return 0;
  const IconCache icons = load_icons_json(opts.config);
  RefreshEnv env{opts.net, icons_dir(opts.config), opts.program_folder};

  std::mutex outcomes_mu;
  std::vector<IconOutcome> outcomes;
  // Each worker gathers into its own list and takes the lock once at the end, so downloads never
  // run under it.
  auto work = [&](size_t first, size_t count) {
    std::vector<IconOutcome> mine;
    for (size_t i = first; i < first + count; ++i) {
      if (opts.stop && opts.stop->load()) break;
      const IconJob& job = jobs[i];
      auto found = icons.find(job.key);
      auto old = found == icons.end() ? std::nullopt : std::optional<IconEntry>(found->second);
      if (auto o = refresh_one_icon(job, old, env, opts.now ? opts.now() : 0)) mine.push_back(std::move(*o));
    }
    std::lock_guard lk(outcomes_mu);
    for (auto& o : mine) outcomes.push_back(std::move(o));
  };

  OwnedThreads workers;
  bool failed = false;
  size_t first = 0;
  for (size_t n : refresh_chunk_sizes(jobs.size())) {
    // first and n are captured by value, since the loop moves first on while the worker may not
    // have begun.
    if (Status st = workers.start([&work, first, n] { work(first, n); }); !st.ok()) {
      log_line("icon", "cannot start a refresh worker: " + st.error());
      failed = true;
      break;
    }
    first += n;
  }
  workers.join();
  // A stopped or partly started run merges and announces nothing, though its workers may already
  // have written cache files.
  if (failed || (opts.stop && opts.stop->load())) return 0;

  std::vector<std::pair<std::string, IconEntry>> entries;
  entries.reserve(outcomes.size());
  for (const auto& o : outcomes) entries.emplace_back(o.key, o.entry);
  // The merge reads the file's current content under its lock, so a run
  // that overlaps another or a sync apply loses none of their entries.
  if (!opts.config.empty() && !entries.empty()) (void)merge_icons_json(opts.config, entries);
  if (opts.announce)
    for (const auto& o : outcomes)
      if (o.update) opts.announce(*o.update);
  return outcomes.size();
}

}  // namespace tavix::icon

// The media library's scan cache and the pages cut from it. One
// MediaLibrary per program (app::Program owns it); the panel's command and
// the LAN web app read the same cache, so they never disagree on the order.
//
// Threads: every member is safe from any thread. Two locks: the scan lock
// lets one walk run at a time; the cache lock guards only the pointer to the
// current cache and is held for a pointer copy or swap, never across a walk
// or a page cut. Order: scan lock, then cache lock (core/lock_ranks.h). So
// the fast path of media_scan (not forced, key unchanged) and
// drop_stale_cache answer at once even while a forced scan walks the disk:
// they read the cache that was current before it. Callers that need a scan
// queue on the scan lock and check the cache again once they have it, so a
// burst of non-forced callers causes one walk; every forced caller walks.
// A cache, once made, is never changed: a page is cut from a shared copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ranked_mutex.h"
#include "medialib/walk.h"
#include "records/media.h"
#include "records/prefs.h"

namespace tavix::medialib {

inline constexpr std::uint64_t kMaxPageItems = 500;
inline constexpr std::uint64_t kDefaultPageItems = 160;

struct MediaScanCache {
  std::string key;  // roots_key of the roots walked
  std::vector<MediaEntry> entries;  // library order
  std::vector<std::uint64_t> counts;  // per root index at scan time
  std::uint64_t scannedAt = 0;  // start of the walk, seconds since 1970
  bool truncated = false;
};

// One page of `cache` for the configured `roots`: every root with its count;
// a root filter only when `root` names a configured root (else the whole
// library); `offset` matching entries skipped, at most `limit` taken. Items
// get their local `path`: the root's path without trailing "/", "/", `rel`.
// The limit is used as given (media_scan clamps it).
MediaPage media_page(const MediaScanCache& cache, const std::vector<MediaRoot>& roots, std::optional<std::uint64_t> root,
                     std::uint64_t offset, std::uint64_t limit);

struct MediaLibraryDeps {
  // The cleaned mediaRoots as the preferences hold them now (read afresh on
  // every media_scan).
  std::function<std::vector<MediaRoot>()> roots;
  // The walk; empty: walk_roots. Tests put a slow one in.
  std::function<WalkResult(const std::vector<MediaRoot>&)> walk;
  // Seconds since 1970 (0 before it); empty: the system clock.
  std::function<std::uint64_t()> now_s;
};

class MediaLibrary {
 public:
  explicit MediaLibrary(MediaLibraryDeps deps);
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  // Loads the roots, brings the cache up to date when needed (no cache yet,
  // `force`, or other roots than the cache's) and cuts one page. The limit
  // is clamped: 0 gives 1, above 500 gives 500. Blocking: it may walk the
  // disk for a long time. Never fails.
  MediaPage media_scan(bool force, std::optional<std::uint64_t> root, std::uint64_t offset, std::uint64_t limit);

  // What the LAN server's sync does after the preferences changed: drops the
  // cache when its key is not `roots_key` (the key of the current roots), so
  // the next caller scans. True when a cache was dropped. Never waits for a
  // walk.
  bool drop_stale_cache(const std::string& roots_key);

  // The current cache, or null before the first scan and after a drop.
  std::shared_ptr<const MediaScanCache> cache() const;

 private:
  MediaLibraryDeps deps_;
  RankedMutex scan_mu_{LockRank::MediaScan};
  mutable RankedMutex cache_mu_{LockRank::MediaCache};
  std::shared_ptr<const MediaScanCache> cache_;  // guarded by cache_mu_
};

}  // namespace tavix::medialib

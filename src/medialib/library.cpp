/*
 * Serves pages of the media list from a cached scan, and walks the disk again when the roots' key
 * has changed or the caller forces it. media_scan loads the roots and tries the cache; failing
 * that, it walks under scan_mu_ and swaps in a new cache. media_page cuts the page without a lock,
 * as the shared pointer keeps its cache alive even if drop_stale_cache clears the member
 * meanwhile.
 */
#include "medialib/library.h"

#include <chrono>
#include <mutex>

#include "medialib/roots.h"

namespace tavix::medialib {
namespace {

std::uint64_t system_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string item_path(std::string_view root_path, std::string_view rel) {
  // The walk lists the root as written, so only "/" goes: a trailing
  // backslash is part of the folder's name.
  while (!root_path.empty() && root_path.back() == '/') root_path.remove_suffix(1);
  // "/media/" with "a/b.jpg" gives "/media/a/b.jpg"; the root "/" is stripped to nothing and gives
  // "/a/b.jpg".
  std::string out(root_path);
  out += '/';
  out += rel;
  return out;
}

}  // namespace

MediaPage media_page(const MediaScanCache& cache, const std::vector<MediaRoot>& roots, std::optional<std::uint64_t> root,
                     std::uint64_t offset, std::uint64_t limit) {
  MediaPage page;
  page.roots.reserve(roots.size());
  for (size_t i = 0; i < roots.size(); ++i) {
    page.roots.push_back({i, roots[i].name, roots[i].path, i < cache.counts.size() ? cache.counts[i] : 0});
  }
  bool filtered = root && *root < roots.size();
  page.total = filtered ? page.roots[*root].count : cache.entries.size();
  page.offset = offset;
  page.truncated = cache.truncated;
  page.scannedAt = cache.scannedAt;
  std::uint64_t seen = 0;
  for (const auto& e : cache.entries) {
    if (page.items.size() >= limit) break;
    if (filtered && e.root != *root) continue;
    // seen counts only entries that passed the filter. With offset 2, the first two matches
    // compare 0 and 1 and are skipped; the third compares 2 and is taken.
    if (seen++ < offset) continue;
    const std::string& root_path = e.root < roots.size() ? roots[e.root].path : std::string();
    page.items.push_back({e.root, e.rel, std::string(e.name()), std::string(kind_text(e.kind)), e.size, e.mtime,
                          item_path(root_path, e.rel)});
  }
  return page;
}

MediaLibrary::MediaLibrary(MediaLibraryDeps deps) : deps_(std::move(deps)) {
  // Calling an empty std::function throws, so each missing hook gets a default; without roots the
  // list of roots is empty.
  if (!deps_.walk) deps_.walk = [](const std::vector<MediaRoot>& r) { return walk_roots(r); };
  if (!deps_.now_s) deps_.now_s = system_seconds;
  if (!deps_.roots) deps_.roots = [] { return std::vector<MediaRoot>{}; };
}

std::shared_ptr<const MediaScanCache> MediaLibrary::cache() const {
  std::lock_guard lk(cache_mu_);
  return cache_;
}

MediaPage MediaLibrary::media_scan(bool force, std::optional<std::uint64_t> root, std::uint64_t offset,
                                   std::uint64_t limit) {
  std::vector<MediaRoot> roots = deps_.roots();
  std::string key = roots_key(roots);
  limit = limit == 0 ? 1 : std::min(limit, kMaxPageItems);
  auto fresh = [&](const std::shared_ptr<const MediaScanCache>& c) { return !force && c && c->key == key; };

  if (auto c = cache(); fresh(c)) return media_page(*c, roots, root, offset, limit);

  std::lock_guard scan(scan_mu_);
  // Another caller may have scanned these roots while this one queued.
  if (auto c = cache(); fresh(c)) return media_page(*c, roots, root, offset, limit);
  auto next = std::make_shared<MediaScanCache>();
  next->key = key;
  next->scannedAt = deps_.now_s();
  WalkResult walked = deps_.walk(roots);
  next->entries = std::move(walked.entries);
  next->counts = std::move(walked.counts);
  // Gives every root a count, 0 where the walk returned none.
  next->counts.resize(roots.size(), 0);
  next->truncated = walked.truncated;
  {
    std::lock_guard lk(cache_mu_);
    // Published only when complete, so readers get the old cache or the finished new one; if the
    // walk throws, the old one stays.
    cache_ = next;
  }
  // Cut from next, since another thread may already have dropped cache_.
  return media_page(*next, roots, root, offset, limit);
}

bool MediaLibrary::drop_stale_cache(const std::string& roots_key) {
  std::lock_guard lk(cache_mu_);
  if (!cache_ || cache_->key == roots_key) return false;
  cache_.reset();
  return true;
}

}  // namespace tavix::medialib

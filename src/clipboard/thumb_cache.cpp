/*
 * Implements a small map from entry id to data URL, every operation taking the one lock. Lookups
 * hand out copies, so a result stays valid after the entry is dropped.
 */
#include "clipboard/thumb_cache.h"

namespace tavix::clipboard {

std::optional<std::string> ThumbCache::get(std::string_view id) const {
  std::lock_guard g(mu_);
  auto it = urls_.find(id);
  if (it == urls_.end()) return std::nullopt;
  return it->second;
}

void ThumbCache::put(std::string id, std::string url) {
  std::lock_guard g(mu_);
  // Tested before looking for the id, so at 256 entries even replacing an existing one empties the
  // rest.
  if (urls_.size() >= kThumbCacheMax) urls_.clear();
  urls_.insert_or_assign(std::move(id), std::move(url));
}

void ThumbCache::drop(std::string_view id) {
  std::lock_guard g(mu_);
  auto it = urls_.find(id);
  if (it != urls_.end()) urls_.erase(it);
}

void ThumbCache::clear() {
  std::lock_guard g(mu_);
  urls_.clear();
}

std::size_t ThumbCache::size() const {
  std::lock_guard g(mu_);
  return urls_.size();
}

}  // namespace tavix::clipboard

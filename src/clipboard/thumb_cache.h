// The thumbnails' data URLs the clipboard panel asked for, by entry id, so
// that scrolling back does not read the same files again. At most 256: an
// insertion into a full cache empties it first.
//
// Threads: any thread; one lock, held only while the map is read or changed,
// never together with the history's lock and never across a file read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/ranked_mutex.h"

namespace tavix::clipboard {

inline constexpr std::size_t kThumbCacheMax = 256;

class ThumbCache {
 public:
  std::optional<std::string> get(std::string_view id) const;
  void put(std::string id, std::string url);
  void drop(std::string_view id);
  void clear();
  std::size_t size() const;

 private:
  mutable RankedMutex mu_{LockRank::ClipThumbCache};
  std::map<std::string, std::string, std::less<>> urls_;
};

}  // namespace tavix::clipboard

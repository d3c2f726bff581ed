// The media library's rows and the system media session's state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/codec.h"

namespace tavix {

struct MediaItem {
  std::uint64_t root = 0;
  std::string rel;
  std::string name;
  std::string kind;  // "image" or "video"
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // seconds since the Unix epoch
  std::string path;
  friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

struct MediaRootInfo {
  std::uint64_t index = 0;
  std::string name;
  std::string path;
  std::uint64_t count = 0;
  friend bool operator==(const MediaRootInfo&, const MediaRootInfo&) = default;
};

// One page of the media library: every configured root, the size of the
// selection, and at most a page of its items in the library order.
struct MediaPage {
  std::vector<MediaRootInfo> roots;
  std::uint64_t total = 0;
  std::uint64_t offset = 0;  // as asked, also past the end
  std::vector<MediaItem> items;
  bool truncated = false;
  std::uint64_t scannedAt = 0;
  friend bool operator==(const MediaPage&, const MediaPage&) = default;
};

struct MediaState {
  std::int32_t state = 0;  // 0 none, 1 playing, 2 not playing
  std::string title;
  std::string artist;
  std::string album;
  std::string source;
  std::int64_t positionMs = 0;
  std::int64_t durationMs = 0;
  std::uint64_t atEpochMs = 0;
  std::uint64_t artRev = 0;
  friend bool operator==(const MediaState&, const MediaState&) = default;
};

// The push to phones: {"t":"media","now":<compact MediaState>}.
std::string media_push_text(const MediaState& s);

}  // namespace tavix

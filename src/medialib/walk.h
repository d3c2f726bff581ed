// One walk of the media roots: every picture and video below them, in the
// library order. Pure functions over the file system, safe from any thread;
// the walk may take long and holds no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.h"

namespace tavix::medialib {

// The most entries one scan keeps; a scan that reads any entry past this
// many stops there and counts as truncated.
inline constexpr size_t kMaxEntries = 200000;

enum class MediaKindId : std::uint8_t { Image, Video };

std::string_view kind_text(MediaKindId k);

// One file of the scan cache. The name is the last "/"-component of `rel`,
// not stored apart: the cache holds up to 200,000 of these.
struct MediaEntry {
  std::string rel;  // below its root, components joined with "/"
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 for earlier times
  std::uint32_t root = 0;
  MediaKindId kind = MediaKindId::Image;

  std::string_view name() const;
};

struct WalkResult {
  std::vector<MediaEntry> entries;  // in the library order
  std::vector<std::uint64_t> counts;  // one per root, by index
  bool truncated = false;
};

// Walks every root in list order, each with a stack of folders (the most
// recently pushed is listed next), and sorts the result into the library
// order. Skipped without a word: folders that cannot be opened, symbolic
// links (neither listed nor followed), names that are not UTF-8, names
// starting with ".", files of no media kind, and a folder that is the same
// folder (device and inode) as one on the way down to it, as a bind mount
// of its own ancestor is. Mount points are walked like other folders. Only
// media files are asked for their size and time. `cap` is kMaxEntries but
// in the tests that bound the walk itself.
WalkResult walk_roots(const std::vector<MediaRoot>& roots, size_t cap = kMaxEntries);

// Newest first; equal times by the names' full Unicode lower-case forms,
// compared as code points; stable, so full ties keep the walk's order. Each
// name's key is computed once.
void sort_library_order(std::vector<MediaEntry>& entries);

// The full Unicode lower-case form of a UTF-8 text (ICU, language-neutral
// mappings, one character may become several).
std::string full_lower(std::string_view text);

}  // namespace tavix::medialib

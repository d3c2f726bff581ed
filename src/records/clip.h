// The clipboard history's records: the stored entry of clipboard.json, the
// row the pages and the phone get, and the clipboard commands' results.
//
// clipboard.json is a JSON array of ClipEntry, newest first, written pretty;
// read with read_json_text<std::vector<ClipEntry>> (no byte-order mark is
// skipped). Every key is optional on reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.h"

namespace tavix {

struct ClipEntry {
  std::string id;
  std::string kind;  // "text", "image" or "files"
  std::string text;  // preview
  std::vector<std::string> files;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint64_t size = 0;
  std::string hash;  // 16 lower-case hex digits
  std::uint32_t fmt = 0;
  std::uint64_t at = 0;  // ms since the Unix epoch
  bool fav = false;
  friend bool operator==(const ClipEntry&, const ClipEntry&) = default;
};

// An entry as the list shows it: no `hash`, no `fmt`.
struct ClipRow {
  std::string id;
  std::string kind;
  std::string text;
  std::vector<std::string> files;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint64_t size = 0;
  std::uint64_t at = 0;
  bool fav = false;
  friend bool operator==(const ClipRow&, const ClipRow&) = default;
};

ClipRow clip_row(const ClipEntry& e);

struct ClipEditTarget {
  std::string id;
  std::string kind;
  std::string text;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool editable = false;
  std::vector<std::string> files;
  friend bool operator==(const ClipEditTarget&, const ClipEditTarget&) = default;
};

struct ClipImagePreview {
  std::string dataUrl;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const ClipImagePreview&, const ClipImagePreview&) = default;
};

struct ClipStatus {
  bool enabled = false;
  bool listening = false;
  std::uint64_t count = 0;
  std::uint64_t images = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ClipStatus&, const ClipStatus&) = default;
};

// The content hash: 64-bit FNV-1a over the kind name, one zero byte and the
// content bytes, as 16 lower-case hexadecimal digits.
std::string clip_content_hash(std::string_view kind, std::string_view content);

// The same hash made piece by piece, for content that arrives in parts (a
// picture's rows as they are decoded): the pieces added in order give
// clip_content_hash of their concatenation.
class ClipContentHasher {
 public:
  explicit ClipContentHasher(std::string_view kind);
  void add(std::string_view bytes);
  std::string hex() const;

 private:
  std::uint64_t h_;
};

// Whether a new capture is the same content as a stored entry. Equal kind and
// hash are not enough on their own: a 64-bit hash can collide, and merging two
// different clips would lose one. The caller passes the stored content (the
// entry's text file or bitmap bytes); when it cannot be read, the entries are
// treated as different.
bool clip_same_content(std::string_view kind_a, std::string_view hash_a,
                       std::string_view content_a, std::string_view kind_b,
                       std::string_view hash_b, std::string_view content_b);

// "{e}" of a failed text recognition: "message (0x80004005)", or the code
// alone when the platform gives no message.
std::string fmt_platform_error(std::string_view message, std::uint32_t code);

}  // namespace tavix

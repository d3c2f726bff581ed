// File search results: a hit, a search's answer, a text preview and the
// category tabs. Written only: compact for the pages, value form (keys in
// byte order) for the phone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.h"

namespace tavix {

struct FileHit {
  std::string name;
  std::string dir;
  std::string path;
  std::string ext;   // lower case, without the dot
  std::string kind;  // "text", "image", … "other"
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since the Unix epoch
  bool isDir = false;
  bool missing = false;
  friend bool operator==(const FileHit&, const FileHit&) = default;
};

struct FileSearchResult {
  std::vector<FileHit> hits;
  std::uint64_t total = 0;
  bool truncated = false;
  friend bool operator==(const FileSearchResult&, const FileSearchResult&) = default;
};

inline constexpr std::size_t kPreviewMaxBytes = 262144;  // bytes read for a preview
inline constexpr std::size_t kPreviewBinaryScan = 8192;  // bytes scanned for a NUL

struct TextPreview {
  std::string text;
  bool truncated = false;
  bool binary = false;
  std::uint64_t size = 0;
  friend bool operator==(const TextPreview&, const TextPreview&) = default;
};

struct FileCategory {
  std::string id;
  std::string label;
  friend bool operator==(const FileCategory&, const FileCategory&) = default;
};

// The ten category tabs in order, labels untranslated (the caller passes
// them through tr).
std::vector<FileCategory> file_categories();

// Turns the bytes read for a preview into text. When the read stopped short
// of the file's end (`truncated`), a UTF-8 sequence cut at the end is dropped
// first, so a UTF-8 file does not fall to the legacy decoder because of its
// last, incomplete character. Text that is still not UTF-8 goes through
// `legacy` (the file search's code-page decoder).
std::string preview_text_from_bytes(std::string_view bytes, bool truncated,
                                    const std::function<std::string(std::string_view)>& legacy);

}  // namespace tavix

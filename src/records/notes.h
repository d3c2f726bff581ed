// The notes feature's results. Written only: compact for the pages; the
// phone's notebook tree as a generic value (keys in byte order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/codec.h"

namespace tavix {

struct NoteMeta {
  std::string book;  // path relative to the notes root; "" for a loose note
  std::string name;  // file name without its last extension
  std::uint64_t mtime = 0;  // ms since the Unix epoch
  std::uint64_t size = 0;
  friend bool operator==(const NoteMeta&, const NoteMeta&) = default;
};

struct NoteHit {
  std::string book;
  std::string name;
  std::uint64_t mtime = 0;
  std::string snippet;
  friend bool operator==(const NoteHit&, const NoteHit&) = default;
};

struct NotebookNode {
  std::string name;
  std::string path;
  std::uint32_t depth = 0;
  std::vector<NoteMeta> notes;
  friend bool operator==(const NotebookNode&, const NotebookNode&) = default;
};

struct NotebookList {
  std::string root;
  std::vector<NotebookNode> books;
  std::vector<NoteMeta> loose;
  friend bool operator==(const NotebookList&, const NotebookList&) = default;
};

struct NoteText {
  std::string text;
  std::uint64_t mtime = 0;
  friend bool operator==(const NoteText&, const NoteText&) = default;
};

struct NoteWritten {
  bool written = false;
  std::uint64_t mtime = 0;
  friend bool operator==(const NoteWritten&, const NoteWritten&) = default;
};

struct NoteRef {
  std::string book;
  std::string name;
  friend bool operator==(const NoteRef&, const NoteRef&) = default;
};

}  // namespace tavix

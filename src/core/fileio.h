// File helpers shared by every store: whole-file reads that tell "not found"
// apart from other failures, atomic replacement, and keeping a damaged file
// aside before anything overwrites it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix {

enum class ReadStatus { Ok, NotFound, Failed };

struct FileRead {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;  // the content when status is Ok
  std::string error;  // the reason when status is Failed
};

FileRead read_file(const std::filesystem::path& path);

struct WriteOptions {
  bool fsync = true;          // flush to disk before the rename
  unsigned mode = 0644;       // permission bits of a newly created file
};

// Writes a temp file in the same folder, flushes, renames it over `path`.
// A reader sees either the old or the new content, never a part of one.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const WriteOptions& opts = {});

// Moves a file that failed to read to "<name>.bad" (replacing an older one)
// and logs it under `tag`. Returns false when it could not be moved.
bool keep_aside_bad(const std::filesystem::path& path, std::string_view tag,
                    std::string_view reason);

}  // namespace tavix

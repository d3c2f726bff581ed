// The text preview of the file search panel: the beginning of a file as
// text (UTF-8, else the legacy code page), or a note that it is binary.
//
// It runs inside a page call on the main thread, so nothing it does may
// wait on another program: only a regular file is opened, and it is opened
// without waiting (a FIFO, a socket or a device in the path's place is
// answered at once).
//
// Threads: any; no state.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "records/files.h"

namespace tavix::filesearch {

// Up to 256 KiB of `path` (links followed); binary when a NUL byte is in the
// first 8 KiB read. `codeset` is the legacy code page (ansi_text.h).
Result<TextPreview> preview_text_file(const std::string& path, std::string_view codeset);

}  // namespace tavix::filesearch

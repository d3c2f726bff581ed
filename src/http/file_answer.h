// The one answer for a local file, or one byte range of it: its status,
// content type, Content-Range and bytes, for the phone's file routes, the
// media web app and the local-file scheme. Which file a caller may read is
// its own rule; the check that a file lies inside a folder, and the open
// that keeps it, are root_file.h's. Stateless; any thread; each call opens
// the file anew.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/message.h"

namespace tavix::http {

// At most this much of a file goes into one answer; a player asks for the
// rest with further ranges. A picture a page can show, asked for without a
// range, is the one exception: it goes whole, as an image element asks only
// once. Read into memory, only up to kMaxPictureInMemory: a larger one keeps
// the window, so one answer never holds more.
inline constexpr uint64_t kMaxReplyBytes = 8388608;
inline constexpr uint64_t kMaxPictureInMemory = uint64_t{64} << 20;

struct FileReply {
  uint16_t status = 200;                     // 200, 206 or 416
  std::string_view content_type;             // from the fixed table
  std::optional<std::string> content_range;  // for 206 and 416
  std::string body;                          // empty for 416
  // Set instead of `body` by serve_local_file_stream: the same bytes, left in
  // the open file for the server to send from there.
  std::shared_ptr<const FileBody> file;
};

// A refusal: status and a message sent as it is.
struct FileFailure {
  uint16_t status = 500;
  std::string message;
};

using FileResult = std::variant<FileReply, FileFailure>;

// The byte range a "Range" header selects in a file of `size` bytes (> 0),
// already cut to the reply window: {start, end} inclusive, or nothing when
// the header asks for something unsatisfiable or of an unsupported form.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
};
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size);

// The file at `path`, or the byte range of it that `range` asks for, read
// into memory. Without a `root`, links are followed. With one (a resolved
// folder, `path` resolved and inside it), the file is opened without
// following any link, so a folder swapped for a link after `path` was
// checked is refused, never served; every route that serves files from a
// bounded folder passes its root. A file must be regular: its kind is read
// before it is opened.
FileResult serve_local_file(const std::string& path, std::optional<std::string_view> range,
                            std::string_view root = {});

// The same answer with the body left in the file: a server sends it without
// holding up to 8 MiB per connection in memory. A picture asked for without a
// range is answered whole (200). `type_name`: the name whose extension gives
// the type, when not `path`'s own (a link asked for by its name).
FileResult serve_local_file_stream(const std::string& path, std::optional<std::string_view> range,
                                   std::string_view root = {}, std::string_view type_name = {});

// The same answer from a file the caller has already checked and opened for
// reading: `fd` (taken over: closed here or by the answer's body) with the
// facts `st` read from it; `name` gives the content type.
FileResult serve_open_file_stream(int fd, const struct stat& st, std::string_view name,
                                  std::optional<std::string_view> range);

// A server's answer for a reply: its status, type and body, the headers
// "Accept-Ranges: bytes", then `fixed` in order, then "Content-Range" when
// the reply has one, then, for a type that can carry a script,
// "Content-Security-Policy: sandbox".
HttpResponse file_response(FileReply reply, HeaderList fixed = {});

}  // namespace tavix::http

#include "http/file_answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/unique_fd.h"
#include "http/file_types.h"
#include "http/root_file.h"
#include "http/stream.h"
#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::http {
namespace {

bool parse_number(std::string_view text, uint64_t& out) {
  unsigned long long v = 0;
  if (!text::parse_u64(text::trim(text), v)) return false;
  out = v;
  return true;
}

FileReply unsatisfiable(std::string_view type, uint64_t size) {
  FileReply r;
  r.status = 416;
  r.content_type = type;
  r.content_range = "bytes */" + std::to_string(size);
  return r;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view header, uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (size == 0 || header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view spec = text::trim(header.substr(kPrefix.size()));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start_text = text::trim(spec.substr(0, dash));
  std::string_view end_text = text::trim(spec.substr(dash + 1));
  const uint64_t last = size - 1;
  ByteRange r;
  if (!start_text.empty()) {
    if (!parse_number(start_text, r.start)) return std::nullopt;
    if (end_text.empty()) {
      r.end = last;
    } else if (!parse_number(end_text, r.end)) {
      return std::nullopt;
    }
    if (r.end < r.start) return std::nullopt;
    r.end = std::min(r.end, last);
    if (r.start > last) return std::nullopt;
  } else {
    uint64_t n = 0;
    if (!parse_number(end_text, n) || n == 0) return std::nullopt;
    r.start = n <= size ? size - n : 0;
    r.end = last;
  }
  // Written as a difference: start + window could wrap for starts near 2^64.
  if (r.end - r.start > kMaxReplyBytes - 1) r.end = r.start + (kMaxReplyBytes - 1);
  return r;
}

namespace {

// A streamed answer holds none of its file in memory: a picture of any size
// goes whole.
constexpr uint64_t kNoLimit = ~uint64_t{0};

// Whether `path`, resolved, lies below `root` (resolved, a trailing "/"
// allowed) without climbing with "..".
bool below(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (!inside(path, root)) return false;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

FileResult reply_for(const struct stat& st, std::string_view name, std::optional<std::string_view> range,
                     uint64_t whole_picture_max, uint64_t& start, uint64_t& want);

// Checks, opens and positions the file and decides status and range; the
// body is left to the caller. With a root, the path (resolved, inside the
// root by its components) is opened without following any link: it had none
// when it was checked, so a link met now means a folder was swapped since,
// and the open fails.
FileResult open_reply(const std::string& path, std::optional<std::string_view> range,
                      std::string_view root, std::string_view type_name, uint64_t whole_picture_max,
                      UniqueFd& f, uint64_t& start, uint64_t& want) {
  // A NUL would cut the name short at the system call, naming another file.
  if (path.find('\0') != std::string::npos || root.find('\0') != std::string_view::npos)
    return FileFailure{404, "文件不存在"};
  if (!root.empty() && !below(path, root)) return FileFailure{404, "文件不存在"};
  OpenedFile o = open_regular(AT_FDCWD, path, !root.empty());
  switch (o.refusal) {
    case OpenRefusal::kNone: break;
    case OpenRefusal::kMissing: return FileFailure{404, "文件不存在"};
    case OpenRefusal::kNotRegular: return FileFailure{403, "只能读取文件"};
    case OpenRefusal::kFailed: return FileFailure{500, "打开失败：" + io_error_text(o.error)};
  }
  f = std::move(o.fd);
  return reply_for(o.st, type_name.empty() ? std::string_view(path) : type_name, range, whole_picture_max, start,
                   want);
}

// Status, type and range of the answer for a regular file whose facts are
// `st`; `name` gives the type.
//
// Asked for without a range, a picture a page can show, of up to
// `whole_picture_max` bytes, is sent whole: an image element never asks for
// the rest, so the first 8 MiB of a large photo would show its top and a
// blank below, without an error. Players ask for ranges, and the pictures no
// page shows (TIFF, HEIC, Photoshop, camera raw, TGA) gain nothing, so
// those keep the window.
FileResult reply_for(const struct stat& st, std::string_view name, std::optional<std::string_view> range,
                     uint64_t whole_picture_max, uint64_t& start, uint64_t& want) {
  std::string_view type = content_type_for(name);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  FileReply reply;
  reply.content_type = type;
  uint64_t end = 0;  // inclusive; unused for the empty file
  start = 0;
  if (size == 0) {
    reply.status = 200;
  } else if (!range && shown_by_pages(type) && size <= whole_picture_max) {
    end = size - 1;
    reply.status = 200;
  } else if (!range) {
    end = std::min(size, kMaxReplyBytes) - 1;
    reply.status = size <= kMaxReplyBytes ? 200 : 206;
  } else {
    auto r = parse_range(*range, size);
    if (!r) return unsatisfiable(type, size);
    start = r->start;
    end = r->end;
    reply.status = 206;
  }
  // No seek: the body is read with pread or sent with sendfile, and both
  // take the range's offset themselves, never the file's position.

  want = size == 0 ? 0 : end - start + 1;
  if (reply.status == 206)
    reply.content_range = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                          std::to_string(size);
  return reply;
}

}  // namespace

namespace {

// Reads the reply's bytes into its body. A file that shrank since its size
// was read gives fewer bytes, and the range then says what is sent.
std::optional<FileFailure> read_body(int fd, uint64_t start, uint64_t want, FileReply& reply) {
  reply.body.resize(want);
  uint64_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd, reply.body.data() + got, want - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileFailure{500, "读取失败：" + io_error_text(errno)};
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  reply.body.resize(got);
  if (got > 0 && got < want && reply.content_range) {
    std::string& cr = *reply.content_range;
    size_t dash = cr.find('-'), slash = cr.find('/');
    cr = cr.substr(0, dash + 1) + std::to_string(start + got - 1) + cr.substr(slash);
  }
  return std::nullopt;
}

// The answer's body: read into memory, or, for a streamed answer larger than
// a small one (cheaper read at once and written with the head), left in the
// file, which the body then owns.
FileResult with_body(FileResult res, UniqueFd& f, uint64_t start, uint64_t want, bool stream) {
  constexpr uint64_t kSmall = 16384;
  auto* reply = std::get_if<FileReply>(&res);
  if (!reply || reply->status == 416) return res;
  if (!stream || want <= kSmall) {
    if (auto failed = read_body(f.get(), start, want, *reply)) return *failed;
    return res;
  }
  reply->file = std::make_shared<FileBody>(f.get(), start, want);
  (void)f.release();  // now owned by the body
  return res;
}

}  // namespace

FileResult serve_local_file(const std::string& path, std::optional<std::string_view> range,
                            std::string_view root) {
  UniqueFd f;
  uint64_t start = 0, want = 0;
  FileResult res = open_reply(path, range, root, {}, kMaxPictureInMemory, f, start, want);
  return with_body(std::move(res), f, start, want, false);
}

FileResult serve_local_file_stream(const std::string& path, std::optional<std::string_view> range,
                                   std::string_view root, std::string_view type_name) {
  UniqueFd f;
  uint64_t start = 0, want = 0;
  FileResult res = open_reply(path, range, root, type_name, kNoLimit, f, start, want);
  return with_body(std::move(res), f, start, want, true);
}

FileResult serve_open_file_stream(int fd, const struct stat& st, std::string_view name,
                                  std::optional<std::string_view> range) {
  UniqueFd f(fd);
  if (!S_ISREG(st.st_mode)) return FileFailure{403, "只能读取文件"};
  uint64_t start = 0, want = 0;
  FileResult res = reply_for(st, name, range, kNoLimit, start, want);
  return with_body(std::move(res), f, start, want, true);
}

HttpResponse file_response(FileReply reply, HeaderList fixed) {
  HeaderList headers{{"Accept-Ranges", "bytes"}};
  for (auto& h : fixed) headers.push_back(std::move(h));
  if (reply.content_range) headers.emplace_back("Content-Range", std::move(*reply.content_range));
  if (carries_script(reply.content_type))
    headers.emplace_back("Content-Security-Policy", std::string(kScriptSandbox));
  HttpResponse out = HttpResponse::raw(reply.status, std::move(reply.body), reply.content_type, std::move(headers));
  out.file = std::move(reply.file);
  return out;
}

}  // namespace tavix::http

/*
 * Puts an HttpResponse on a Stream: write_response chooses how head, body and file range follow
 * each other, and write_all carries the in-memory parts through partial writes. The first failure
 * ends the answer.
 */
#include "http/response_writer.h"

#include <cerrno>

namespace tavix::http {

Status write_all(Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    IoResult r = stream.write(bytes.data(), bytes.size());
    if (!r.ok()) {
      if (r.error == EINTR) continue;
      return err(io_error_text(r.error));
    }
    if (r.n == 0) return err(io_error_text(EPIPE));
    bytes.remove_prefix(r.n);
  }
  return {};
}

Status write_response(Stream& stream, const HttpResponse& response) {
  std::string head = response_head(response);
  if (response.file) {
    // A file answer never looks at response.body; the head must be out before send_file starts on
    // the range.
    TAVIX_TRY(write_all(stream, head));
    uint64_t offset = response.file->offset;
    if (int e = stream.send_file(response.file->fd, offset, response.file->length))
      return err(io_error_text(e));
    return {};
  }
  // A small answer goes out in one write: one packet instead of two.
  if (response.body.size() <= kCoalesceBytes) {
    head += response.body;
    return write_all(stream, head);
  }
  TAVIX_TRY(write_all(stream, head));
  return write_all(stream, response.body);
}

}  // namespace tavix::http

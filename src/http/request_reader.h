// Reading one HTTP/1.1 request. RequestReader is the incremental parser: the
// caller reads at most next_read_size() bytes, hands them to feed(), and gets
// need-more, head (the head is whole), complete or an error. The head is
// scanned in place in the reader's head buffer. Once the head is whole the
// reader takes no body byte until the caller has said, with accept_body(),
// how many it accepts: a route that takes no body, or a peer that has not
// passed the route's first check, never makes the server hold one. A body
// goes into a buffer of exactly its announced length, allocated once (above
// the allocator's mmap threshold, its memory goes back to the system when
// the request is dropped); the head buffer is let go as the body begins.
// read_request() drives the reader over a blocking stream. Both are
// single-threaded values; use one per connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/message.h"
#include "http/stream.h"

namespace tavix::http {

inline constexpr size_t kHeadReadSize = 2048;       // one read while the head is incomplete
inline constexpr size_t kMaxHeadBytes = 16384;      // more than this without CR LF CR LF fails
inline constexpr size_t kMaxBodyBytes = 1048576;    // largest Content-Length accepted
inline constexpr size_t kBodyReadSize = 4096;       // one read while the body is incomplete

// Head: the head is whole and head() may be read; call accept_body() next.
enum class ParseState { NeedMore, Head, Complete, Error };

class RequestReader {
 public:
  RequestReader();

  // How many bytes the next read may ask for. The head limit is checked after
  // each read, so keeping reads to this size is what makes it exact.
  size_t next_read_size() const;

  // Appends one read's bytes and advances. Not to be called while the state
  // is Head (accept_body() comes first).
  ParseState feed(std::string_view bytes);

  // The request as far as its head goes (no body yet), once the state has
  // been Head.
  const HttpRequest& head() const { return req_; }

  // Says how many body bytes this request may bring (at most kMaxBodyBytes
  // count). 0: the body is not read at all and the request is complete with
  // an empty body (body_skipped()); the bytes of it that came with the head
  // are dropped. A Content-Length above a non-zero limit fails with
  // "请求体过大". Otherwise NeedMore until the body is whole, or Complete.
  ParseState accept_body(size_t limit);

  // The request announced a body that was not read (accept_body(0)): the
  // peer may still be sending it after the answer.
  bool body_skipped() const { return body_skipped_; }
  // Bytes of the announced body the peer has still to send, as far as this
  // reader knows (also after take()).
  size_t unread_body() const;
  // Body bytes held so far, and the Content-Length the head announced.
  size_t body_received() const { return req_.body.size(); }
  size_t announced_body() const { return announced_; }

  // The peer ended the stream or went silent. Before the head is complete the
  // request is simply dropped (returns NeedMore: nothing to answer); inside
  // the body it is an error, since a shortened body must not pass as whole.
  ParseState end_of_stream();

  bool head_complete() const { return head_len_ != 0; }
  // The head is whole and its body (if any) accepted: reads go to the body.
  bool in_body() const { return body_accepted_; }
  ParseState state() const { return state_; }
  const std::string& error() const { return error_; }

  // The request, once Complete. Leaves the reader spent, holding no memory.
  HttpRequest take();

 private:
  ParseState fail(std::string text);
  ParseState parse_head();
  // Takes what of `bytes` belongs to the body; the remainder is `rest`.
  ParseState take_body(std::string_view bytes);

  std::string buf_;       // the head as it arrives, with what came after it in the same read
  size_t scanned_ = 0;    // terminator search resumes here
  size_t head_len_ = 0;   // bytes of the head including CR LF CR LF; 0 while incomplete
  size_t body_len_ = 0;   // body bytes to read: announced_, or 0 when skipped
  size_t announced_ = 0;  // announced by Content-Length
  size_t body_seen_ = 0;  // body bytes arrived, kept or dropped
  bool body_accepted_ = false;
  bool body_skipped_ = false;
  ParseState state_ = ParseState::NeedMore;
  std::string error_;
  HttpRequest req_;
};

// The outcome of read_request: a request, nothing (the peer left or went
// silent before a whole head; close without answering), or an error text to
// answer with 400.
struct ReadOutcome {
  enum class Kind { Request, Nothing, Error };
  Kind kind = Kind::Nothing;
  HttpRequest request;
  std::string error;
};

ReadOutcome read_request(Stream& stream);

}  // namespace tavix::http

// Reading one HTTP/1.1 request. RequestReader is the incremental parser: the
// caller reads at most next_read_size() bytes, hands them to feed(), and gets
// need-more, complete or an error; the head is scanned in place in the
// reader's one buffer. read_request() drives it over a blocking stream.
// Both are single-threaded values; use one per connection.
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

enum class ParseState { NeedMore, Complete, Error };

class RequestReader {
 public:
  RequestReader();

  // How many bytes the next read may ask for. The head limit is checked after
  // each read, so keeping reads to this size is what makes it exact.
  size_t next_read_size() const;

  // Appends one read's bytes and advances.
  ParseState feed(std::string_view bytes);

  // The peer ended the stream or went silent. Before the head is complete the
  // request is simply dropped (returns NeedMore: nothing to answer); inside
  // the body it is an error, since a shortened body must not pass as whole.
  ParseState end_of_stream();

  bool head_complete() const { return head_len_ != 0; }
  ParseState state() const { return state_; }
  const std::string& error() const { return error_; }

  // The request, once Complete. Leaves the reader empty.
  HttpRequest take();

 private:
  ParseState fail(std::string text);
  ParseState parse_head();
  ParseState check_body();

  std::string buf_;
  size_t scanned_ = 0;    // terminator search resumes here
  size_t head_len_ = 0;   // bytes of the head including CR LF CR LF; 0 while incomplete
  size_t body_len_ = 0;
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

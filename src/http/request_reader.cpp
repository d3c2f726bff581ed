#include "http/request_reader.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::http {
namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

// A piece of the head as text: bytes that are not UTF-8 become U+FFFD, then
// white space is trimmed. A head is nearly always ASCII, which is UTF-8 as
// it stands, so that is trimmed in place without a decoded copy.
std::string field_text(std::string_view raw) {
  if (text::utf8_ascii_end(raw, 0) == raw.size()) return std::string(text::trim(raw));
  return std::string(text::trim(text::utf8_lossy(raw)));
}

}  // namespace

RequestReader::RequestReader() { buf_.reserve(kHeadReadSize); }

size_t RequestReader::next_read_size() const {
  return head_complete() ? kBodyReadSize : kHeadReadSize;
}

ParseState RequestReader::fail(std::string text) {
  error_ = std::move(text);
  state_ = ParseState::Error;
  return state_;
}

ParseState RequestReader::feed(std::string_view bytes) {
  if (state_ != ParseState::NeedMore) return state_;
  if (body_accepted_) return take_body(bytes);
  buf_.append(bytes);

  if (buf_.size() >= kTerminator.size()) {
    size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    size_t at = std::string_view(buf_).find(kTerminator, from);
    if (at != std::string_view::npos) {
      head_len_ = at + kTerminator.size();
      return parse_head();
    }
    scanned_ = buf_.size();
  }
  if (buf_.size() > kMaxHeadBytes) return fail(tr("请求头过大"));
  return state_;
}

ParseState RequestReader::accept_body(size_t limit) {
  if (state_ != ParseState::Head) return state_;
  state_ = ParseState::NeedMore;
  limit = std::min(limit, kMaxBodyBytes);
  if (body_len_ > 0 && body_len_ > limit && limit > 0) return fail(tr("请求体过大"));
  body_accepted_ = true;
  const std::string_view after_head = std::string_view(buf_).substr(head_len_);
  if (limit == 0) {
    body_skipped_ = body_len_ > 0;
    body_seen_ = std::min(after_head.size(), body_len_);
    body_len_ = 0;
    std::string().swap(buf_);
    state_ = ParseState::Complete;
    return state_;
  }
  // Exactly the announced length, once: appends never move it again.
  if (body_len_ > 0) req_.body.reserve(body_len_);
  ParseState st = take_body(after_head);
  std::string().swap(buf_);
  return st;
}

ParseState RequestReader::take_body(std::string_view bytes) {
  size_t take = std::min(bytes.size(), body_len_ - req_.body.size());
  req_.body.append(bytes.substr(0, take));
  body_seen_ += take;
  req_.rest.append(bytes.substr(take));
  if (req_.body.size() == body_len_) state_ = ParseState::Complete;
  return state_;
}

size_t RequestReader::unread_body() const {
  if (!head_complete()) return 0;
  if (body_accepted_) return announced_ - body_seen_;
  return announced_ - std::min(announced_, buf_.size() - head_len_);
}

ParseState RequestReader::end_of_stream() {
  if (state_ != ParseState::NeedMore && state_ != ParseState::Head) return state_;
  if (!head_complete()) return state_;
  return fail(tr("请求体不完整"));
}

ParseState RequestReader::parse_head() {
  const std::string_view head(buf_.data(), head_len_);

  // Lines at every CR LF; the first is the request line. Splitting raw bytes
  // at ASCII delimiters and decoding each piece equals decoding first, since
  // a replaced sequence never swallows an ASCII byte.
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  std::string_view m = line.substr(0, sp1);
  std::string_view t, v;
  if (sp1 != std::string_view::npos) {
    std::string_view after = line.substr(sp1 + 1);
    size_t sp2 = after.find(' ');
    t = after.substr(0, sp2);
    if (sp2 != std::string_view::npos) {
      std::string_view third = after.substr(sp2 + 1);
      v = third.substr(0, third.find(' '));
    }
  }
  std::string method = text::ascii_upper(field_text(m));
  std::string target = field_text(t);
  if (method.empty() || target.empty()) return fail(tr("请求行无效"));

  req_ = HttpRequest{};
  req_.method = std::move(method);
  req_.version = field_text(v);
  size_t q = target.find('?');
  if (q == std::string::npos) {
    req_.path = std::move(target);
  } else {
    req_.path = target.substr(0, q);
    req_.query = target.substr(q + 1);
  }

  // The body's length must be read one way by everyone on the path: a
  // value that is not a decimal in range, or two different values, would let
  // a proxy and this reader frame the stream differently.
  std::optional<unsigned long long> length;
  bool bad_length = false, huge_length = false;
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view piece = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = field_text(piece.substr(0, colon));
    text::ascii_lower_in_place(name);
    std::string value = field_text(piece.substr(colon + 1));
    if (name == "content-length") {
      unsigned long long n = 0;
      if (!text::parse_u64(value, n)) {
        // All digits and still no number: too large for 64 bits.
        std::string_view digits = value;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        (all_digits ? huge_length : bad_length) = true;
      } else if (length && *length != n) {
        bad_length = true;
      } else {
        length = n;
      }
    }
    req_.headers.emplace_back(std::move(name), std::move(value));
  }

  if (bad_length) return fail(tr("请求行无效"));
  if (huge_length || length.value_or(0) > kMaxBodyBytes) return fail(tr("请求体过大"));
  body_len_ = announced_ = static_cast<size_t>(length.value_or(0));
  state_ = ParseState::Head;
  return state_;
}

HttpRequest RequestReader::take() {
  HttpRequest out = std::move(req_);
  req_ = HttpRequest{};
  std::string().swap(buf_);
  return out;
}

ReadOutcome read_request(Stream& stream) {
  RequestReader reader;
  std::string chunk(kBodyReadSize, '\0');
  for (;;) {
    IoResult r = stream.read(chunk.data(), reader.next_read_size());
    ParseState s;
    if (!r.ok() && !is_timeout_error(r.error)) {
      ReadOutcome out;
      out.kind = ReadOutcome::Kind::Error;
      out.error = io_error_text(r.error);
      return out;
    }
    if (!r.ok() || r.n == 0) {
      s = reader.end_of_stream();
      if (s == ParseState::NeedMore) return ReadOutcome{};
    } else {
      s = reader.feed(std::string_view(chunk.data(), r.n));
    }
    if (s == ParseState::Head) s = reader.accept_body(kMaxBodyBytes);
    if (s == ParseState::Complete) {
      ReadOutcome out;
      out.kind = ReadOutcome::Kind::Request;
      out.request = reader.take();
      return out;
    }
    if (s == ParseState::Error) {
      ReadOutcome out;
      out.kind = ReadOutcome::Kind::Error;
      out.error = reader.error();
      return out;
    }
  }
}

}  // namespace tavix::http

// Feeds the request reader arbitrary bytes in reads of varying sizes (the
// first input byte picks the pattern) and again in the largest reads it asks
// for: both must give the same request or the same error. Then runs what the
// routers do with a request: token check, query parameters, path segments,
// the Host rule, the Range header and the response head, which must hold no
// bare CR or LF whatever the request's headers held.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/file_answer.h"
#include "http/host_check.h"
#include "http/request_reader.h"
#include "http/request_util.h"
#include "http/response_writer.h"

namespace {

class FuzzStream : public tavix::http::Stream {
 public:
  // seed 0: every read takes as much as it may.
  FuzzStream(const uint8_t* data, size_t size, uint32_t seed)
      : data_(data), size_(size), state_(seed), whole_(seed == 0) {}
  tavix::http::IoResult read(char* buf, size_t max) override {
    if (pos_ >= size_) return {0, 0};
    state_ = state_ * 1103515245u + 12345u;
    size_t n = whole_ ? max : 1 + (state_ >> 16) % max;
    n = std::min(n, size_ - pos_);
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return {n, 0};
  }
  tavix::http::IoResult write(const char*, size_t len) override { return {len, 0}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t state_;
  bool whole_;
};

// `rest` is whatever the last read brought beyond the body, so it depends on
// the read sizes; both must still be starts of the same bytes.
bool same(const tavix::http::ReadOutcome& a, const tavix::http::ReadOutcome& b) {
  if (a.kind != b.kind || a.error != b.error) return false;
  const auto &x = a.request, &y = b.request;
  const std::string& shorter = x.rest.size() < y.rest.size() ? x.rest : y.rest;
  const std::string& longer = x.rest.size() < y.rest.size() ? y.rest : x.rest;
  return x.method == y.method && x.path == y.path && x.query == y.query &&
         x.headers == y.headers && x.body == y.body && longer.starts_with(shorter);
}

// Every CR starts a CR LF, every LF ends one, and the only empty line is the
// last: a header value cannot add a header or end the head early.
bool clean_head(const std::string& h) {
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] == '\r' && (i + 1 >= h.size() || h[i + 1] != '\n')) return false;
    if (h[i] == '\n' && (i == 0 || h[i - 1] != '\r')) return false;
  }
  return h.size() >= 4 && h.find("\r\n\r\n") == h.size() - 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzStream s(data + 1, size - 1, data[0] | 1u);
  auto out = tavix::http::read_request(s);
  FuzzStream whole(data + 1, size - 1, 0);
  if (!same(out, tavix::http::read_request(whole))) __builtin_trap();
  if (out.kind != tavix::http::ReadOutcome::Kind::Request) return 0;
  auto& req = out.request;
  if (req.body.size() > tavix::http::kMaxBodyBytes) __builtin_trap();
  (void)tavix::http::check_token(req, "token-1234");
  (void)tavix::http::query_param(req, "token");
  (void)tavix::http::path_segments(req.path);
  (void)tavix::http::percent_decode(req.query);
  if (auto host = req.header("host")) (void)tavix::http::host_allowed(*host, "machine");
  if (auto range = req.header("range")) {
    for (uint64_t size : {0ull, 1ull, 1000ull, ~0ull}) {
      auto r = tavix::http::parse_range(*range, size);
      if (r && (r->start > r->end || r->end >= size ||
                r->end - r->start >= tavix::http::kMaxReplyBytes))
        __builtin_trap();
    }
  }
  auto resp = tavix::http::HttpResponse::raw(200, req.body, "text/plain", req.headers);
  if (!clean_head(tavix::http::response_head(resp))) __builtin_trap();
  (void)tavix::http::write_response(s, resp);
  return 0;
}

// Feeds the request reader arbitrary bytes in reads of varying sizes (the
// first input byte picks the pattern), then runs what the routers do with a
// request: token check, query parameters, path segments, the Host rule, the
// Range header and the response head.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "filesearch/file_response.h"
#include "http/host_check.h"
#include "http/request_reader.h"
#include "http/request_util.h"
#include "http/response_writer.h"

namespace {

class FuzzStream : public tavix::http::Stream {
 public:
  FuzzStream(const uint8_t* data, size_t size, uint8_t seed)
      : data_(data), size_(size), state_(seed | 1u) {}
  tavix::http::IoResult read(char* buf, size_t max) override {
    if (pos_ >= size_) return {0, 0};
    state_ = state_ * 1103515245u + 12345u;
    size_t n = 1 + (state_ >> 16) % max;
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzStream s(data + 1, size - 1, data[0]);
  auto out = tavix::http::read_request(s);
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
      auto r = tavix::filesearch::parse_range(*range, size);
      if (r && (r->start > r->end || r->end >= size ||
                r->end - r->start >= tavix::filesearch::kMaxReplyBytes))
        __builtin_trap();
    }
  }
  auto resp = tavix::http::HttpResponse::raw(200, req.body, "text/plain", req.headers);
  (void)tavix::http::write_response(s, resp);
  return 0;
}

// A scripted stream for reader and writer tests: each step is one read's
// bytes (handed out in pieces no larger than the reader asks for), the end
// of the stream, or an error.
#pragma once

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "http/stream.h"

namespace tavix::http::testing {

class ScriptStream : public Stream {
 public:
  struct Step {
    std::string bytes;
    int error = 0;  // 0: bytes (empty bytes = end of stream)
  };

  ScriptStream& data(std::string b) {
    steps_.push_back({std::move(b), 0});
    return *this;
  }
  ScriptStream& eof() {
    steps_.push_back({"", 0});
    return *this;
  }
  ScriptStream& fail(int e) {
    steps_.push_back({"", e});
    return *this;
  }

  IoResult read(char* buf, size_t max) override {
    ++reads;
    if (steps_.empty()) return {0, 0};
    Step& s = steps_.front();
    if (s.error) {
      int e = s.error;
      steps_.pop_front();
      return {0, e};
    }
    if (s.bytes.empty()) {
      steps_.pop_front();
      return {0, 0};
    }
    size_t n = std::min(max, s.bytes.size());
    std::memcpy(buf, s.bytes.data(), n);
    s.bytes.erase(0, n);
    if (s.bytes.empty()) steps_.pop_front();
    return {n, 0};
  }

  // Writes accept at most `write_chunk` bytes; `write_script` errors come first.
  IoResult write(const char* data, size_t len) override {
    if (!write_errors.empty()) {
      int e = write_errors.front();
      write_errors.pop_front();
      return {0, e};
    }
    size_t n = std::min(len, write_chunk);
    written.append(data, n);
    return {n, 0};
  }

  size_t pending_steps() const { return steps_.size(); }

  int reads = 0;
  std::string written;
  size_t write_chunk = 1 << 30;
  std::deque<int> write_errors;

 private:
  std::deque<Step> steps_;
};

}  // namespace tavix::http::testing

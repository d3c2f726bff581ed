// What a phone sends, for the tests: masked client frames in any length form,
// and a reader of the server's unmasked frames from a socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::phone::testing {

enum class LenForm { Shortest, Short16, Long64 };

// One client frame: first byte from fin, rsv bits and opcode; masked unless
// told otherwise, with the mask 0x37 0xFA 0x21 0x3D.
inline std::string client_frame(uint8_t op, std::string_view payload, bool fin = true, bool masked = true,
                                uint8_t rsv = 0, LenForm form = LenForm::Shortest) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | (rsv << 4) | op));
  const uint64_t n = payload.size();
  const char mbit = masked ? static_cast<char>(0x80) : 0;
  if (form == LenForm::Shortest && n <= 125) {
    f.push_back(static_cast<char>(mbit | n));
  } else if (form != LenForm::Long64 && n <= 0xFFFF) {
    f.push_back(static_cast<char>(mbit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(static_cast<char>(mbit | 127));
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
  }
  const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f.push_back(masked ? static_cast<char>(payload[i] ^ mask[i & 3]) : payload[i]);
  return f;
}

inline std::string close_payload(uint16_t code, std::string_view reason = {}) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xFF));
  p.append(reason);
  return p;
}

// One server frame as read from the socket.
struct ServerFrame {
  uint8_t first = 0;  // FIN, RSV and opcode
  std::string payload;
  std::string bytes;  // the whole frame as received
  uint8_t op() const { return first & 0x0F; }
  std::optional<uint16_t> close_code() const {
    if (op() != 0x8 || payload.size() < 2) return std::nullopt;
    return static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
  }
};

// Reads from a blocking socket with a deadline per call.
class PhoneEnd {
 public:
  explicit PhoneEnd(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool send_text(std::string_view text) { return send(client_frame(0x1, text)); }

  // The HTTP head up to and including the empty line; nullopt on time-out or end.
  std::optional<std::string> head(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (;;) {
      if (auto at = buf_.find("\r\n\r\n"); at != std::string::npos) {
        std::string h = buf_.substr(0, at + 4);
        buf_.erase(0, at + 4);
        return h;
      }
      if (!fill(wait)) return std::nullopt;
    }
  }

  // The next frame; nullopt when the socket ended or nothing came in time.
  std::optional<ServerFrame> frame(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (;;) {
      if (auto f = parse()) return f;
      if (!fill(wait)) return std::nullopt;
    }
  }

  // True when the server ends the stream within `wait` (frames still on
  // the way are skipped).
  bool ended(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    while (fill(wait)) buf_.clear();
    return eof_;
  }

 private:
  std::optional<ServerFrame> parse() {
    if (buf_.size() < 2) return std::nullopt;
    const uint8_t b1 = static_cast<uint8_t>(buf_[1]);
    uint64_t len = b1 & 0x7F;
    size_t head = 2;
    if (len == 126) {
      if (buf_.size() < 4) return std::nullopt;
      len = (static_cast<uint8_t>(buf_[2]) << 8) | static_cast<uint8_t>(buf_[3]);
      head = 4;
    } else if (len == 127) {
      if (buf_.size() < 10) return std::nullopt;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<uint8_t>(buf_[2 + i]);
      head = 10;
    }
    if (buf_.size() < head + len) return std::nullopt;
    ServerFrame f;
    f.first = static_cast<uint8_t>(buf_[0]);
    f.payload = buf_.substr(head, len);
    f.bytes = buf_.substr(0, head + len);
    buf_.erase(0, head + len);
    return f;
  }

  bool fill(std::chrono::milliseconds wait) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace tavix::phone::testing

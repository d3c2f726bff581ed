// The WebSocket frame layer of the phone channel (RFC 6455, version 13, no
// extensions): the reader that turns received bytes into messages and
// control events, the close-payload rules, and the builders of the frames
// the server sends.
//
// Threads: a WsReader belongs to its connection's session thread; the
// builders are pure. Nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::phone {

// The largest payload of one frame and of one whole message the phone
// session accepts.
inline constexpr size_t kWsMessageLimit = 65536;
// Room the session's reader starts with, and the size of one read.
inline constexpr size_t kWsReadSize = 4096;
// Control frames carry at most this many payload bytes.
inline constexpr size_t kWsControlMax = 125;

enum class WsOp : uint8_t { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Close codes the phone session sends.
namespace ws_code {
inline constexpr uint16_t kNormal = 1000;
inline constexpr uint16_t kGoingAway = 1001;
inline constexpr uint16_t kProtocol = 1002;
inline constexpr uint16_t kBadData = 1007;
inline constexpr uint16_t kPolicy = 1008;
inline constexpr uint16_t kTooBig = 1009;
inline constexpr uint16_t kTryLater = 1013;
inline constexpr uint16_t kReplaced = 4001;
}  // namespace ws_code

struct WsEvent {
  enum class Kind { NeedMore, Text, Binary, Ping, Pong, Close, Error };
  Kind kind = Kind::NeedMore;
  std::string payload;            // Text, Binary, Ping, Pong
  std::optional<uint16_t> code;   // Close (when it carried one), Error (always)
  std::string error;              // Error: the text for the log line
};

// One connection's reading state. Consumed frames only move `pos` on; the
// unread rest goes to the front of the buffer when more bytes are appended,
// so several frames from one read cost no move each.
struct WsReader {
  std::string buf;
  size_t pos = 0;  // first unconsumed byte of buf
  std::optional<WsOp> pending_op;  // a fragmented message under way
  std::string pending;             // its payload so far
  size_t limit = kWsMessageLimit;

  WsReader() { buf.reserve(kWsReadSize); }
  // Appends received bytes after the unread rest.
  void append(std::string_view bytes);
  // Bytes received and not yet consumed.
  size_t unread() const { return buf.size() - pos; }
};

// The next event from the front of the reader's unread bytes. NeedMore
// leaves them untouched; the caller appends what it receives and asks again.
WsEvent ws_read_frame(WsReader& r);

// The close payload's rules: empty → Close without a code; otherwise the
// code and a UTF-8 reason, or Error.
WsEvent ws_parse_close(std::string_view payload);

// One final, unmasked server frame.
std::string ws_frame(WsOp op, std::string_view payload);
// The server's ping: 0x89 0x00.
std::string ws_ping();
// A close frame carrying only the code.
std::string ws_close_frame(uint16_t code);

}  // namespace tavix::phone

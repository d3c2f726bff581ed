/*
 * Turns the unread bytes of a reader into one event per call, and builds the frames that go the
 * other way. A frame is consumed only once it has arrived whole; until then the position stays put
 * and its header is parsed again on the next call. Fragments of a message gather in the reader
 * across calls, while control frames between them are returned at once and leave the gathered part
 * alone. An error found in a frame's header also leaves the position unmoved, so asking again
 * gives the same error.
 */
#include "phone/ws_frame.h"

#include <utility>

#include "text/utf8.h"

namespace tavix::phone {
namespace {

WsEvent need_more() { return {}; }

WsEvent fail(std::string text, uint16_t code) {
  WsEvent e;
  e.kind = WsEvent::Kind::Error;
  e.code = code;
  e.error = std::move(text);
  return e;
}

WsEvent message(WsOp op, std::string payload) {
  // Checked on the whole message, not per fragment, because a fragment may end in the middle of a
  // multi-byte character.
  if (op == WsOp::Text && !text::utf8_valid(payload)) return fail("文本帧不是 UTF-8", ws_code::kBadData);
  WsEvent e;
  e.kind = op == WsOp::Text ? WsEvent::Kind::Text : WsEvent::Kind::Binary;
  e.payload = std::move(payload);
  return e;
}

uint8_t byte_at(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

}  // namespace

void WsReader::append(std::string_view bytes) {
  // The consumed front is dropped here, in one move for all the frames read since the last append,
  // and the position returns to 0 with it.
  if (pos > 0) {
    buf.erase(0, pos);
    pos = 0;
  }
  buf.append(bytes);
}

WsEvent ws_read_frame(WsReader& r) {
  for (;;) {
    const std::string& b = r.buf;
    const size_t at = r.pos;
    const size_t have = b.size() - at;
    if (have < 2) return need_more();
    const uint8_t b0 = byte_at(b, at), b1 = byte_at(b, at + 1);
    // These three bits have a meaning only under a negotiated extension, and none is in use.
    if (b0 & 0x70) return fail("RSV 位被置", ws_code::kProtocol);
    if (!(b1 & 0x80)) return fail("客户端帧未加掩码", ws_code::kProtocol);
    uint64_t len = b1 & 0x7F;
    // Two fixed bytes plus the four of the mask; the extended lengths add 2 or 8 more, giving 8 or
    // 14.
    size_t head = 6;
    if (len == 126) {
      head = 8;
      if (have < head) return need_more();
      len = (uint64_t{byte_at(b, at + 2)} << 8) | byte_at(b, at + 3);
    } else if (len == 127) {
      head = 14;
      if (have < head) return need_more();
      len = 0;
      for (size_t i = 0; i < 8; ++i) len = (len << 8) | byte_at(b, at + 2 + i);
      if (len >> 63) return fail("64 位长度最高位被置", ws_code::kProtocol);
    } else if (have < head) {
      return need_more();
    }
    // Decided from the declared length, before any payload is kept.
    if (len > r.limit) return fail("消息过大", ws_code::kTooBig);
    // Each branch above has made sure that have is at least head, so the subtraction cannot wrap.
    // Adding head to a declared length is avoided.
    if (have - head < len) return need_more();
    const size_t n = static_cast<size_t>(len);
    const size_t mask_at = at + head - 4;
    std::string payload(b, at + head, n);
    // The four mask bytes repeat over the payload: bytes 0 and 4 both use the first one. This must
    // come before the buffer is cleared, since b refers to that same buffer.
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(payload[i] ^ b[mask_at + (i & 3)]);
    r.pos = at + head + n;
    if (r.pos == b.size()) {
      // Everything consumed: the next read starts at the front again.
      r.buf.clear();
      r.pos = 0;
    }

    const bool fin = b0 & 0x80;
    const uint8_t op = b0 & 0x0F;
    switch (op) {
      case 0x1:
      case 0x2:
        // Only control frames may come between the fragments of a message, so a new Text or Binary
        // frame here breaks the protocol.
        if (r.pending_op) return fail("分片未结束又来了新数据帧", ws_code::kProtocol);
        if (fin) return message(static_cast<WsOp>(op), std::move(payload));
        r.pending_op = static_cast<WsOp>(op);
        r.pending = std::move(payload);
        continue;
      case 0x0: {
        if (!r.pending_op) return fail("没有起始帧的续帧", ws_code::kProtocol);
        // The earlier limit covers a single frame only. With the default limit of 65536, fragments
        // of 40000 and 30000 bytes each pass it, but their sum of 70000 is refused here and the
        // gathered part is released.
        if (r.pending.size() + n > r.limit) {
          r.pending_op.reset();
          r.pending.clear();
          r.pending.shrink_to_fit();
          return fail("消息过大", ws_code::kTooBig);
        }
        r.pending += payload;
        if (!fin) continue;
        WsOp first = *r.pending_op;
        r.pending_op.reset();
        return message(first, std::exchange(r.pending, std::string()));
      }
      case 0x8:
      case 0x9:
      case 0xA: {
        if (!fin) return fail("控制帧不能分片", ws_code::kProtocol);
        if (n > kWsControlMax) return fail("控制帧过长", ws_code::kProtocol);
        if (op == 0x8) return ws_parse_close(payload);
        WsEvent e;
        e.kind = op == 0x9 ? WsEvent::Kind::Ping : WsEvent::Kind::Pong;
        e.payload = std::move(payload);
        return e;
      }
      default:
        return fail("未知 opcode", ws_code::kProtocol);
    }
  }
}

WsEvent ws_parse_close(std::string_view payload) {
  WsEvent e;
  e.kind = WsEvent::Kind::Close;
  if (payload.empty()) return e;
  if (payload.size() == 1) return fail("关闭帧只有 1 字节", ws_code::kProtocol);
  // High byte first: 0x03 0xE8 gives 1000.
  const uint16_t code = static_cast<uint16_t>((uint16_t{static_cast<uint8_t>(payload[0])} << 8) |
                                              static_cast<uint8_t>(payload[1]));
  // 1004, 1005, 1006 and 1015 are reserved and must not appear on the wire.
  if (code < 1000 || code == 1004 || code == 1005 || code == 1006 || code == 1015)
    return fail("关闭帧的状态码不合法", ws_code::kProtocol);
  if (!text::utf8_valid(payload.substr(2))) return fail("关闭帧的理由不是 UTF-8", ws_code::kBadData);
  e.code = code;
  return e;
}

std::string ws_frame(WsOp op, std::string_view payload) {
  std::string f;
  const size_t n = payload.size();
  // Ten bytes are the longest header written here: two fixed ones and a 64-bit length.
  f.reserve(n + 10);
  f.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(op)));
  if (n <= 125) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    // 126 announces a 16-bit length, high byte first: 300 is written as 126, 0x01, 0x2C.
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) f.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  f.append(payload);
  return f;
}

// The length is given because the second byte is zero and would end a plain C string.
std::string ws_ping() { return std::string("\x89\x00", 2); }

std::string ws_close_frame(uint16_t code) {
  std::string f("\x88\x02", 2);
  f.push_back(static_cast<char>(code >> 8));
  f.push_back(static_cast<char>(code & 0xFF));
  return f;
}

}  // namespace tavix::phone

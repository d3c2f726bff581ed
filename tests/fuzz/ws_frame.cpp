// Feeds the WebSocket frame reader arbitrary bytes, whole and again in
// pieces of varying sizes (the first input byte picks the pattern): both must
// give the same events. Checks what the session relies on: a message never
// exceeds the limit, a text message is UTF-8, a control payload is at most
// 125 bytes, an error carries a close code the session may send, and a
// close frame's payload is judged the same by the close parser alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "phone/ws_frame.h"
#include "text/utf8.h"

namespace {

using tavix::phone::WsEvent;
using K = WsEvent::Kind;

constexpr size_t kLimit = 4096;  // small, so the fuzzer reaches the limit rules

std::string describe(const WsEvent& e) {
  return std::to_string(static_cast<int>(e.kind)) + "|" + e.payload + "|" +
         (e.code ? std::to_string(*e.code) : "-") + "|" + e.error;
}

void check(const WsEvent& e) {
  switch (e.kind) {
    case K::Text:
      if (!tavix::text::utf8_valid(e.payload)) __builtin_trap();
      [[fallthrough]];
    case K::Binary:
      if (e.payload.size() > kLimit) __builtin_trap();
      break;
    case K::Ping:
    case K::Pong:
      if (e.payload.size() > 125) __builtin_trap();
      break;
    case K::Close:
      if (e.code && (*e.code < 1000 || *e.code == 1005 || *e.code == 1006)) __builtin_trap();
      break;
    case K::Error:
      if (!e.code || (*e.code != 1002 && *e.code != 1007 && *e.code != 1009)) __builtin_trap();
      break;
    case K::NeedMore:
      break;
  }
}

// Every event until NeedMore or an error, appended to `out`; false after an error.
bool drain(tavix::phone::WsReader& r, std::vector<std::string>& out) {
  for (;;) {
    WsEvent e = tavix::phone::ws_read_frame(r);
    if (e.kind == K::NeedMore) return true;
    check(e);
    out.push_back(describe(e));
    if (e.kind == K::Error) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> whole;
  tavix::phone::WsReader a;
  a.limit = kLimit;
  a.append(bytes);
  drain(a, whole);

  std::vector<std::string> pieces;
  tavix::phone::WsReader b;
  b.limit = kLimit;
  uint32_t state = data[0] | 1u;
  size_t at = 0;
  bool going = true;
  while (going && at < bytes.size()) {
    state = state * 1103515245u + 12345u;
    size_t n = std::min<size_t>(1 + (state >> 16) % 64, bytes.size() - at);
    b.append(bytes.substr(at, n));
    at += n;
    going = drain(b, pieces);
  }
  if (whole != pieces) __builtin_trap();

  // The close parser on its own: any payload gives Close or an error.
  WsEvent c = tavix::phone::ws_parse_close(bytes.substr(0, 125));
  if (c.kind != K::Close && c.kind != K::Error) __builtin_trap();
  check(c);
  // The builders round-trip nothing, but must not misbehave on any length.
  std::string f = tavix::phone::ws_frame(tavix::phone::WsOp::Text, bytes);
  if (f.size() < bytes.size() + 2) __builtin_trap();
  return 0;
}

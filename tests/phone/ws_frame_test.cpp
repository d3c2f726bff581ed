/*
 * Feeds bytes to the WebSocket frame reader and compares the events that come out, with no socket
 * involved. client_frame() builds the input, a WsReader stores the appended bytes, and
 * ws_read_frame() takes one event at a time from it, or NeedMore. The reader also holds a
 * fragmented message between calls, so tests about fragments and split input keep one WsReader
 * across calls, while single-event tests use read_all(). Frames the server sends are compared with
 * literal bytes.
 */
#include "phone/ws_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "phone/ws_client.h"

namespace tavix::phone {
namespace {

using testing::client_frame;
using testing::close_payload;
using testing::LenForm;
using K = WsEvent::Kind;

// Returns the first event only. A non-final data fragment gives no event, so with two fragments in
// one string the call goes on to the second. The reader dies on return, so the event must not
// point into it.
WsEvent read_all(std::string_view bytes) {
  WsReader r;
  r.append(bytes);
  return ws_read_frame(r);
}

struct ErrorRow {
  const char* name;
  std::string bytes;
  const char* text;
  uint16_t code;
};

TEST(WsFrame, EveryProtocolErrorHasItsTextAndCode) {
  // Some rows break two rules and pin which check wins: RSV before masking, unknown opcode before
  // the ban on fragmented control frames. The rsv argument is shifted left by four, so 4 sets RSV1
  // (0x40) and 1 sets RSV3 (0x10). Fragmented text is judged across its parts: E4 BD begins a
  // three-byte character, and 28 cannot continue it.
  const std::vector<ErrorRow> rows = {
      {"rsv1 masked", client_frame(0x1, "a", true, true, 4), "RSV 位被置", 1002},
      {"rsv1 unmasked", client_frame(0x1, "a", true, false, 4), "RSV 位被置", 1002},
      {"rsv3", client_frame(0x1, "a", true, true, 1), "RSV 位被置", 1002},
      {"unmasked text", client_frame(0x1, "hi", true, false), "客户端帧未加掩码", 1002},
      {"64-bit top bit", std::string("\x81\xFF\x80\x00\x00\x00\x00\x00\x00\x01mask", 14), "64 位长度最高位被置", 1002},
      {"over the limit", client_frame(0x2, std::string(65537, 'x')), "消息过大", 1009},
      {"data inside a fragment",
       client_frame(0x1, "a", false) + client_frame(0x1, "b"), "分片未结束又来了新数据帧", 1002},
      {"continuation alone", client_frame(0x0, "a"), "没有起始帧的续帧", 1002},
      {"fragmented ping", client_frame(0x9, "", false), "控制帧不能分片", 1002},
      {"long pong", client_frame(0xA, std::string(126, 'p')), "控制帧过长", 1002},
      {"opcode 3", client_frame(0x3, "a"), "未知 opcode", 1002},
      {"opcode 0xB without fin", client_frame(0xB, "a", false), "未知 opcode", 1002},
      {"text not utf-8", client_frame(0x1, "\xC3\x28"), "文本帧不是 UTF-8", 1007},
      {"fragmented text not utf-8",
       client_frame(0x1, "\xE4\xBD", false) + client_frame(0x0, "\x28"), "文本帧不是 UTF-8", 1007},
      {"close of one byte", client_frame(0x8, "\x03"), "关闭帧只有 1 字节", 1002},
      {"close 999", client_frame(0x8, close_payload(999)), "关闭帧的状态码不合法", 1002},
      {"close 1004", client_frame(0x8, close_payload(1004)), "关闭帧的状态码不合法", 1002},
      {"close 1005", client_frame(0x8, close_payload(1005)), "关闭帧的状态码不合法", 1002},
      {"close 1006", client_frame(0x8, close_payload(1006)), "关闭帧的状态码不合法", 1002},
      {"close 1015", client_frame(0x8, close_payload(1015)), "关闭帧的状态码不合法", 1002},
      {"close reason not utf-8", client_frame(0x8, close_payload(1000, "\xFF")), "关闭帧的理由不是 UTF-8", 1007},
  };
  for (const auto& row : rows) {
    WsEvent e = read_all(row.bytes);
    ASSERT_EQ(e.kind, K::Error) << row.name;
    EXPECT_EQ(e.error, row.text) << row.name;
    EXPECT_EQ(e.code, row.code) << row.name;
  }
}

TEST(WsFrame, TheLimitIsDecidedFromTheHeaderAlone) {
  std::string at_limit = client_frame(0x2, std::string(65536, 'x'));
  WsEvent ok = read_all(at_limit);
  EXPECT_EQ(ok.kind, K::Binary);
  EXPECT_EQ(ok.payload.size(), 65536u);

  // Only the 14 header bytes of a 65,537-byte frame: refused before any payload.
  std::string over = client_frame(0x2, std::string(65537, 'x')).substr(0, 14);
  // 14 = 2 fixed bytes + 8 of length + 4 of mask; with no payload byte present, the answer is
  // still an error and not NeedMore.
  WsEvent e = read_all(over);
  ASSERT_EQ(e.kind, K::Error);
  EXPECT_EQ(e.code, 1009);
  // Its 16-bit form needs only 8 bytes to be refused too... once the length
  // exceeds what 16 bits can say it is the 64-bit form; a 16-bit 65535 passes.
  EXPECT_EQ(read_all(client_frame(0x2, std::string(65535, 'y'), true, true, 0, LenForm::Short16).substr(0, 8)).kind,
            K::NeedMore);
}

TEST(WsFrame, ThreeFragmentsOverTheLimitGive1009AndDropTheMessage) {
  WsReader r;
  r.append(client_frame(0x1, std::string(30000, 'a'), false));
  r.append(client_frame(0x0, std::string(30000, 'b'), false));
  r.append(client_frame(0x0, std::string(30000, 'c'), true));
  // Each fragment fits, and so do the first two with 60,000 bytes; the third makes 90,000, so the
  // limit counts the sum.
  WsEvent e = ws_read_frame(r);
  ASSERT_EQ(e.kind, K::Error);
  EXPECT_EQ(e.code, 1009);
  EXPECT_EQ(e.error, "消息过大");
  EXPECT_FALSE(r.pending_op);
  EXPECT_TRUE(r.pending.empty());
}

TEST(WsFrame, APingBetweenFragmentsComesOutAndTheMessageStillCompletes) {
  WsReader r;
  r.append(client_frame(0x1, "hel", false) + client_frame(0x9, "p!") + client_frame(0x0, "lo 世界"));
  WsEvent ping = ws_read_frame(r);
  ASSERT_EQ(ping.kind, K::Ping);
  EXPECT_EQ(ping.payload, "p!");
  // The ping left the half message in place: "hel" is still held and joins the rest in the next
  // call.
  EXPECT_TRUE(r.pending_op);
  WsEvent text = ws_read_frame(r);
  ASSERT_EQ(text.kind, K::Text);
  EXPECT_EQ(text.payload, "hello 世界");
  EXPECT_EQ(ws_read_frame(r).kind, K::NeedMore);
  // A binary message collected from fragments stays binary.
  r.append(client_frame(0x2, "\xFF", false) + client_frame(0x0, "\xFE"));
  // FF FE is not UTF-8, so taking it for text would end in error 1007; the type comes from the
  // first fragment, as a continuation has opcode 0.
  WsEvent bin = ws_read_frame(r);
  EXPECT_EQ(bin.kind, K::Binary);
  EXPECT_EQ(bin.payload, "\xFF\xFE");
}

TEST(WsFrame, ClosePayloads) {
  WsEvent none = ws_parse_close("");
  EXPECT_EQ(none.kind, K::Close);
  EXPECT_FALSE(none.code);
  // 1016 lies just above the refused 1015, and 65535 is the highest value 16 bits can hold.
  for (uint16_t code : {1000, 1003, 1016, 3000, 4000, 4999, 5000, 65535}) {
    WsEvent e = ws_parse_close(close_payload(code, "bye 再见"));
    ASSERT_EQ(e.kind, K::Close) << code;
    EXPECT_EQ(e.code, code);
  }
  // Through the reader: the close frame's payload is unmasked first.
  WsEvent e = read_all(client_frame(0x8, close_payload(3000)));
  EXPECT_EQ(e.kind, K::Close);
  // 3000 is 0x0BB8; left masked with 37 FA it would read 0x3C42, or 15426, which lies among the
  // accepted codes, so checking the kind alone would not notice.
  EXPECT_EQ(e.code, 3000);
}

TEST(WsFrame, ServerFramesUseTheShortestLengthForm) {
  std::string f125 = ws_frame(WsOp::Text, std::string(125, 'a'));
  EXPECT_EQ(f125.substr(0, 2), std::string("\x81\x7D"));
  EXPECT_EQ(f125.size(), 127u);
  std::string f126 = ws_frame(WsOp::Text, std::string(126, 'a'));
  // 126 is the marker for a 16-bit length, so a payload of 126 bytes is the first to need it: 4 +
  // 126 = 130. The explicit 4 keeps the zero byte in the literal.
  EXPECT_EQ(f126.substr(0, 4), std::string("\x81\x7E\x00\x7E", 4));
  EXPECT_EQ(f126.size(), 130u);
  std::string f64k = ws_frame(WsOp::Binary, std::string(65536, 'a'));
  EXPECT_EQ(f64k.substr(0, 10), std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(f64k.size(), 65546u);
  EXPECT_EQ(ws_ping(), std::string("\x89\x00", 2));
  EXPECT_EQ(ws_close_frame(4001), std::string("\x88\x02\x0F\xA1", 4));
  EXPECT_EQ(ws_frame(WsOp::Pong, "x"), std::string("\x8A\x01x"));
  // A client's long form for a short payload is accepted.
  WsEvent e = read_all(client_frame(0x1, std::string(10, 'z'), true, true, 0, LenForm::Long64));
  EXPECT_EQ(e.kind, K::Text);
  EXPECT_EQ(e.payload, std::string(10, 'z'));
}

TEST(WsFrame, TwoFramesFromOneReadGiveTwoEventsWithoutAnotherRead) {
  WsReader r;
  r.append(client_frame(0x1, "one") + client_frame(0x1, "two"));
  WsEvent a = ws_read_frame(r);
  WsEvent b = ws_read_frame(r);
  EXPECT_EQ(a.payload, "one");
  EXPECT_EQ(b.payload, "two");
  EXPECT_EQ(ws_read_frame(r).kind, K::NeedMore);
  EXPECT_EQ(r.unread(), 0u);
}

std::string describe(const WsEvent& e) {
  return std::to_string(static_cast<int>(e.kind)) + "|" + e.payload + "|" +
         (e.code ? std::to_string(*e.code) : "-") + "|" + e.error;
}

// Every event until NeedMore or an error.
void drain(WsReader& r, std::vector<std::string>& out) {
  for (;;) {
    WsEvent e = ws_read_frame(r);
    if (e.kind == K::NeedMore) return;
    out.push_back(describe(e));
    if (e.kind == K::Error) return;
  }
}

TEST(WsFrame, TheSameStreamSplitAnywhereGivesTheSameEvents) {
  const std::string stream = client_frame(0x1, "hello") + client_frame(0x1, "frag-", false) +
                             client_frame(0xA, "pong") + client_frame(0x0, std::string(300, 'm')) +
                             client_frame(0x2, std::string(70, 'b'), true, true, 0, LenForm::Long64) +
                             client_frame(0x9, "") + client_frame(0x8, close_payload(4000, "bye"));
  std::vector<std::string> whole;
  {
    WsReader r;
    r.append(stream);
    drain(r, whole);
  }
  // Seven frames, six events: the two text fragments merge, and the pong between them comes out
  // ahead of the merged text. The count also stops the comparisons below from passing on empty
  // lists.
  ASSERT_EQ(whole.size(), 6u);
  // Cuts at 0 and at the end leave one half empty; those between also fall inside 16-bit and
  // 64-bit lengths, masks and payloads.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    WsReader r;
    std::vector<std::string> got;
    r.append(std::string_view(stream).substr(0, cut));
    drain(r, got);
    r.append(std::string_view(stream).substr(cut));
    drain(r, got);
    ASSERT_EQ(got, whole) << "cut at " << cut;
  }
  // And one byte at a time.
  WsReader r;
  std::vector<std::string> got;
  // Parsing is tried after each byte, so a NeedMore must leave a partial header or payload intact
  // for the next try.
  for (char c : stream) {
    r.append(std::string_view(&c, 1));
    drain(r, got);
  }
  EXPECT_EQ(got, whole);
}

}  // namespace
}  // namespace tavix::phone

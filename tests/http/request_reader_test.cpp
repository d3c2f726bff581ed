#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fake_stream.h"

namespace tavix::http {
namespace {

using testing::ScriptStream;
using Kind = ReadOutcome::Kind;

ReadOutcome read_all(const std::string& bytes) {
  ScriptStream s;
  s.data(bytes).eof();
  return read_request(s);
}

TEST(RequestReader, RequestLineFields) {
  auto out = read_all("get /x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(out.kind, Kind::Request) << out.error;
  EXPECT_EQ(out.request.method, "GET");
  EXPECT_EQ(out.request.path, "/x");
  EXPECT_EQ(out.request.query, "a=1");
  EXPECT_EQ(out.request.body, "");

  // Only the first "?" splits; nothing is decoded here.
  out = read_all("POST /a%20b?x=1?y=%41 HTTP/1.1\r\n\r\n");
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.path, "/a%20b");
  EXPECT_EQ(out.request.query, "x=1?y=%41");
}

TEST(RequestReader, RequestLineValidity) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"GET /", true},              // no version is fine
      {"GET / HTTP/9.9 extra", true},  // the version is not checked
      {"GET", false},
      {"GET  /x HTTP/1.1", false},  // two spaces: empty target
      {" /x HTTP/1.1", false},      // empty method
      {"", false},
  };
  for (const auto& c : cases) {
    auto out = read_all(std::string(c.line) + "\r\n\r\n");
    if (c.ok) {
      EXPECT_EQ(out.kind, Kind::Request) << c.line;
    } else {
      ASSERT_EQ(out.kind, Kind::Error) << c.line;
      EXPECT_EQ(out.error, "请求行无效") << c.line;
    }
  }
}

TEST(RequestReader, HeadersTrimmedLoweredAndKept) {
  auto out = read_all(
      "GET / HTTP/1.1\r\nX-A:  b  \r\nno colon here\r\nSet:1\r\nset: 2\r\n"
      "Wide:\xE3\x80\x80v\xE3\x80\x80\r\nBad: \xFF\r\n\r\n");
  ASSERT_EQ(out.kind, Kind::Request);
  HeaderList want = {{"x-a", "b"}, {"set", "1"}, {"set", "2"}, {"wide", "v"},
                     {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(out.request.headers, want);
  EXPECT_EQ(out.request.header("set"), "1");
}

TEST(RequestReader, BodyAndRestFromTheFirstRead) {
  ScriptStream s;
  s.data("POST /u HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloXYZ").data("never read");
  auto out = read_request(s);
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.body, "hello");
  EXPECT_EQ(out.request.rest, "XYZ");
  EXPECT_EQ(s.reads, 1);
}

TEST(RequestReader, BodyArrivingInPieces) {
  ScriptStream s;
  s.data("POST / HTTP/1.1\r\nContent-Length: +10\r\n\r\n01").data("2345").data("6789tail");
  auto out = read_request(s);
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.body, "0123456789");
  EXPECT_EQ(out.request.rest, "tail");
}

// A length that does not read as one decimal in range, or two lengths that
// disagree, could frame the stream differently here than at a proxy: refused
// at once, before any body byte is read.
TEST(RequestReader, UnreadableOrConflictingContentLengthIsRefused) {
  struct Case {
    std::string headers;
    const char* error;
  } cases[] = {
      {"Content-Length: abc\r\n", "请求行无效"},
      {"Content-Length: -1\r\n", "请求行无效"},
      {"Content-Length: \r\n", "请求行无效"},
      {"Content-Length: +\r\n", "请求行无效"},
      {"Content-Length: 1 2\r\n", "请求行无效"},
      {"Content-Length: 0x10\r\n", "请求行无效"},
      {"Content-Length: 1\r\nContent-Length: 3\r\n", "请求行无效"},
      {"Content-Length: 3\r\ncontent-length: abc\r\n", "请求行无效"},
      {"Content-Length: 99999999999999999999\r\n", "请求体过大"},
      {"Content-Length: 1234567890123456789012345\r\n", "请求体过大"},
  };
  for (const auto& c : cases) {
    ScriptStream s;
    s.data("POST / HTTP/1.1\r\n" + c.headers + "\r\nxy").data("more");
    auto out = read_request(s);
    ASSERT_EQ(out.kind, Kind::Error) << c.headers;
    EXPECT_EQ(out.error, c.error) << c.headers;
    EXPECT_EQ(s.reads, 1) << c.headers;
  }
}

TEST(RequestReader, RepeatedEqualContentLengthAndOtherHeadersAreIgnored) {
  auto out = read_all(
      "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
      "Content-Length: +3\r\n\r\nabcd");
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.body, "abc");
  EXPECT_EQ(out.request.rest, "d");
}

TEST(RequestReader, BodyLimit) {
  ScriptStream big;
  big.data("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n").data(std::string(5000, 'x'));
  auto out = read_request(big);
  ASSERT_EQ(out.kind, Kind::Error);
  EXPECT_EQ(out.error, "请求体过大");
  EXPECT_EQ(big.reads, 1);  // refused before any body byte is read

  ScriptStream max;
  max.data("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n").data(std::string(1048576, 'y'));
  out = read_request(max);
  ASSERT_EQ(out.kind, Kind::Request);
  EXPECT_EQ(out.request.body.size(), 1048576u);
  EXPECT_EQ(out.request.body.find_first_not_of('y'), std::string::npos);
  // The body comes in reads of at most 4096 bytes.
  EXPECT_EQ(max.reads, 1 + 1048576 / 4096);
}

// Header lines that fill exactly `n` bytes (n >= 64), without the blank line.
std::string header_bytes(size_t n) {
  std::string out = "GET / HTTP/1.1\r\n";
  while (out.size() + 44 <= n) out += "X-Fill: " + std::string(30, 'a') + "\r\n";
  size_t left = n - out.size();
  out += "Y:" + std::string(left - 4, 'b') + "\r\n";
  return out;
}

TEST(RequestReader, HeadLimit) {
  // 16385 bytes and no terminator: refused.
  ScriptStream over;
  over.data(header_bytes(16385)).data("\r\n");
  auto out = read_request(over);
  ASSERT_EQ(out.kind, Kind::Error);
  EXPECT_EQ(out.error, "请求头过大");

  // Exactly 16384 bytes without the terminator still reads on.
  ScriptStream exact;
  std::string head = header_bytes(16384);
  ASSERT_EQ(head.size(), 16384u);
  exact.data(head).data("\r\n");
  out = read_request(exact);
  EXPECT_EQ(out.kind, Kind::Request) << out.error;

  // A terminator that ends at byte 16400, in the read that crossed 16384
  // bytes, is accepted: the limit is checked after each read.
  ScriptStream crossing;
  std::string h = header_bytes(16398) + "\r\n";
  ASSERT_EQ(h.size(), 16400u);
  crossing.data(h.substr(0, 16000)).data(h.substr(16000));
  out = read_request(crossing);
  EXPECT_EQ(out.kind, Kind::Request) << out.error;
}

TEST(RequestReader, PeerLeavingBeforeTheHeadGivesNothing) {
  ScriptStream a;
  a.data("GET / HTTP/1.1\r\nHost").eof();
  EXPECT_EQ(read_request(a).kind, Kind::Nothing);
  ScriptStream b;
  b.data("GET / HT").fail(EAGAIN);
  EXPECT_EQ(read_request(b).kind, Kind::Nothing);
  ScriptStream c;
  c.fail(ETIMEDOUT);
  EXPECT_EQ(read_request(c).kind, Kind::Nothing);
  ScriptStream d;
  d.eof();
  EXPECT_EQ(read_request(d).kind, Kind::Nothing);
}

TEST(RequestReader, OtherReadErrorsCarryTheirText) {
  ScriptStream s;
  s.data("GET").fail(ECONNRESET);
  auto out = read_request(s);
  ASSERT_EQ(out.kind, Kind::Error);
  EXPECT_EQ(out.error, io_error_text(ECONNRESET));
}

// A body cut short by the end of the stream or a silent peer is refused,
// never handed on as if it were the whole body.
TEST(RequestReader, ShortBodyIsRefused) {
  for (int e : {0, ETIMEDOUT, EAGAIN}) {
    ScriptStream s;
    s.data("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    if (e)
      s.fail(e);
    else
      s.eof();
    auto out = read_request(s);
    ASSERT_EQ(out.kind, Kind::Error) << e;
    EXPECT_EQ(out.error, "请求体不完整");
  }
}

// Feeding a request a byte at a time gives what one read gives.
TEST(RequestReader, SplitAnywhere) {
  const std::string req =
      "PUT /p?q HTTP/1.1\r\nA: 1\r\nContent-Length: 4\r\n\r\nbodyR";
  for (size_t cut = 0; cut <= req.size(); ++cut) {
    RequestReader r;
    ParseState st = ParseState::NeedMore;
    auto feed = [&](std::string_view bytes) {
      st = r.feed(bytes);
      if (st == ParseState::Head) st = r.accept_body(kMaxBodyBytes);
    };
    if (cut) feed(std::string_view(req).substr(0, cut));
    for (size_t i = cut; i < req.size() && st == ParseState::NeedMore; ++i)
      feed(std::string_view(req).substr(i, 1));
    ASSERT_EQ(st, ParseState::Complete) << cut;
    HttpRequest got = r.take();
    EXPECT_EQ(got.method, "PUT");
    EXPECT_EQ(got.path, "/p");
    EXPECT_EQ(got.query, "q");
    EXPECT_EQ(got.body, "body");
  }
}

TEST(RequestReader, ReadSizes) {
  RequestReader r;
  EXPECT_EQ(r.next_read_size(), kHeadReadSize);
  EXPECT_EQ(r.feed("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n"), ParseState::Head);
  EXPECT_EQ(r.accept_body(kMaxBodyBytes), ParseState::NeedMore);
  EXPECT_EQ(r.next_read_size(), kBodyReadSize);
  EXPECT_EQ(r.end_of_stream(), ParseState::Error);
}

// The caller decides, once the head is whole, how much body it takes: none
// (the request is complete at once, nothing of the body kept), up to a
// limit (a longer announcement is refused before any body byte is taken), or
// the body into one buffer of exactly the announced length.
TEST(RequestReader, BodyAcceptedOnlyAsTheCallerSays) {
  const std::string head = "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n";
  {
    RequestReader r;
    ASSERT_EQ(r.feed(head + "abc"), ParseState::Head);
    EXPECT_EQ(r.head().path, "/u");
    EXPECT_EQ(r.head().version, "HTTP/1.1");
    EXPECT_EQ(r.accept_body(0), ParseState::Complete);
    EXPECT_TRUE(r.body_skipped());
    EXPECT_EQ(r.unread_body(), 7u);
    HttpRequest got = r.take();
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.rest, "");
    EXPECT_EQ(r.unread_body(), 7u);
  }
  {
    RequestReader r;
    ASSERT_EQ(r.feed(head + "abc"), ParseState::Head);
    EXPECT_EQ(r.unread_body(), 7u);
    EXPECT_EQ(r.accept_body(9), ParseState::Error);
    EXPECT_EQ(r.error(), "请求体过大");
  }
  {
    RequestReader r;
    ASSERT_EQ(r.feed(head + "abc"), ParseState::Head);
    EXPECT_EQ(r.accept_body(10), ParseState::NeedMore);
    EXPECT_EQ(r.body_received(), 3u);
    EXPECT_EQ(r.feed("defg"), ParseState::NeedMore);
    EXPECT_EQ(r.feed("hijXY"), ParseState::Complete);
    EXPECT_EQ(r.unread_body(), 0u);
    HttpRequest got = r.take();
    EXPECT_EQ(got.body, "abcdefghij");
    EXPECT_EQ(got.rest, "XY");
  }
  {
    // A large body: one allocation of its length, never grown.
    RequestReader r;
    ASSERT_EQ(r.feed("PUT / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n"), ParseState::Head);
    ASSERT_EQ(r.accept_body(kMaxBodyBytes), ParseState::NeedMore);
    std::string chunk(kBodyReadSize, 'z');
    ParseState st = ParseState::NeedMore;
    while (st == ParseState::NeedMore) st = r.feed(chunk);
    ASSERT_EQ(st, ParseState::Complete);
    EXPECT_EQ(r.take().body.capacity(), 1048576u);
  }
}

}  // namespace
}  // namespace tavix::http

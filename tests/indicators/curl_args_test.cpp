// The curl side of the hosts' HTTP requests: time-outs, argument lists,
// header dumps and the body cut.
#include <gtest/gtest.h>

#include "indicators/curl_args.h"

namespace tavix::indicators {
namespace {

// Only whole numbers from 0 up are taken, then held between 1 and 300 seconds for Get or 3600 for
// Stream. Anything else, such as -3, 2.5 or the text "9", gives the default of 15 or 300. The 1 <<
// 63 case would turn negative in a signed 64-bit read and must still reach the upper limit.
TEST(CurlArgs, TimeoutsAreClamped) {
  struct Case {
    json args;
    HttpKind kind;
    int want;
  } cases[] = {
      {json::object(), HttpKind::Get, 15},        {{{"timeout", 0}}, HttpKind::Get, 1},
      {{{"timeout", 1000}}, HttpKind::Get, 300},  {{{"timeout", -3}}, HttpKind::Get, 15},
      {{{"timeout", 2.5}}, HttpKind::Get, 15},    {{{"timeout", "9"}}, HttpKind::Get, 15},
      {{{"timeout", 42}}, HttpKind::Get, 42},     {json::object(), HttpKind::Stream, 300},
      {{{"timeout", 0}}, HttpKind::Stream, 1},    {{{"timeout", 5000}}, HttpKind::Stream, 3600},
      {{{"timeout", 1ULL << 63}}, HttpKind::Stream, 3600},
  };
  for (const auto& c : cases) EXPECT_EQ(timeout_of(c.args, c.kind), c.want) << c.args.dump();
}

// The three names stand for the header dump (.h), the response body (.b) and the request data
// (.d), as the argument lists below use them.
const TempNames kT{"/t/x.h", "/t/x.b", "/t/x.d"};

// The result starts with the option itself, so its value is at index 1; an empty result means the
// option is absent.
Argv tail_after(const Argv& a, const std::string& from) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == from) return Argv(a.begin() + static_cast<long>(i), a.end());
  return {};
}

TEST(CurlArgs, GetArgumentsKeepCurlToWebAddresses) {
  json args{{"url", "http://h/p"}, {"headers", {{"b", 1}, {"a", "x"}}}, {"timeout", 20}};
  // Headers come out in ascending key order, because the JSON object sorts its keys, and the
  // number 1 is written as text. Both protocol lists are needed: --proto covers the first address,
  // --proto-redir those that -L follows.
  Argv want{"-sS", "-L", "--proto", "=http,https", "--proto-redir", "=http,https", "--max-time", "20",
            "--max-filesize", "8388608", "-D", "/t/x.h", "-o", "/t/x.b", "-w", "%{http_code}", "-A", kUserAgent,
            "-H", "a: x", "-H", "b: 1", "--", "http://h/p"};
  EXPECT_EQ(get_argv(args, kT, false), want);
  // An address that looks like an option stays the URL.
  EXPECT_EQ(get_argv({{"url", "-K/etc/passwd"}}, kT, false).back(), "-K/etc/passwd");
  EXPECT_EQ(get_argv({{"url", "-K/etc/passwd"}}, kT, false).end()[-2], "--");
}

// A plain GET needs no -X, and neither does a POST with a body, since --data-binary already makes
// curl post. A POST without a body has to be named. The insecure flag counts only as a boolean, so
// the text "true" adds no -k.
TEST(CurlArgs, MethodAndTlsOptions) {
  struct Case {
    json args;
    bool body;
    std::vector<std::string> x;  // what follows -X; empty: no -X
    bool k;
  } cases[] = {
      {{{"method", "get"}}, false, {}, false},
      {{{"method", ""}}, false, {}, false},
      {{{"method", 5}}, false, {}, false},  // not a text: GET
      {{{"method", "post"}}, true, {}, false},
      {{{"method", "post"}}, false, {"POST"}, false},
      {{{"method", "delete"}, {"insecure", true}}, false, {"DELETE"}, true},
      {{{"insecure", "true"}}, false, {}, false},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["url"] = "https://h/";
    Argv a = get_argv(args, kT, c.body);
    Argv x = tail_after(a, "-X");
    EXPECT_EQ(x.empty() ? std::vector<std::string>{} : std::vector<std::string>{x.at(1)}, c.x) << args.dump();
    EXPECT_EQ(std::count(a.begin(), a.end(), "-k"), c.k ? 1 : 0) << args.dump();
    Argv data = tail_after(a, "--data-binary");
    EXPECT_EQ(data.empty() ? "" : data.at(1), c.body ? "@/t/x.d" : "") << args.dump();
  }
}

TEST(CurlArgs, StreamArguments) {
  // Unlike a get, a stream has no -o, so the body arrives on standard output, and -N stops curl
  // from holding it back. There is no -w either, which leaves the header dump as the source of the
  // status.
  Argv want{"-sS", "-N", "-k", "--proto", "=http,https", "--proto-redir", "=http,https", "--max-time", "300",
            "-D", "/t/x.h", "-A", kUserAgent, "-H", "accept: text/event-stream", "--", " http://h/s"};
  EXPECT_EQ(stream_argv({{"url", " http://h/s"}, {"insecure", true}, {"headers", {{"accept", "text/event-stream"}}}}, kT),
            want);
}

TEST(CurlArgs, HeaderDumpGivesTheLastResponsesLines) {
  // Following a redirect leaves one header block per response. Only the last block counts: names
  // become lower case, blanks around name and value go, repeated names stay in order, and a line
  // without a colon is dropped.
  std::string dump =
      "HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type : text/plain \r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nno colon\r\n\r\n";
  EXPECT_EQ(parse_header_dump(dump),
            (Headers{{"content-type", "text/plain"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}}));
  EXPECT_EQ(status_of_dump(dump), 200);
  EXPECT_TRUE(parse_header_dump("").empty());
  EXPECT_TRUE(parse_header_dump("garbage\n\n").empty());
  EXPECT_EQ(status_of_dump("garbage"), 0);
  EXPECT_EQ(status_of_dump("HTTP/2 404\r\n\r\n"), 404);
  EXPECT_EQ(status_of_dump("HTTP/1.1 +302 Found\n\nHTTP/1.1 x\n\n"), 0);  // the last block counts
}

TEST(CurlArgs, StatusTextAndBodyCut) {
  // The whole text must be a number that fits 16 bits: 65535 passes, while 65536 and "2x" give 0.
  for (auto [text, want] : std::vector<std::pair<std::string, int>>{
           {"200", 200}, {"+201", 201}, {"000", 0}, {"65535", 65535}, {"65536", 0}, {"2x", 0}, {"", 0}})
    EXPECT_EQ(parse_status(text), want) << text;
  // The body is two bytes too long, and the limit falls after the first byte of a three-byte
  // character. That lone byte is replaced by U+FFFD, itself three bytes, so the cut text may end
  // up slightly longer than kBodyLimit.
  std::string body(kBodyLimit - 1, 'a');
  body += "\xe4\xb8\xad";  // a character across the limit
  auto [text, truncated] = cut_body(body);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(text.substr(kBodyLimit - 1), "\xef\xbf\xbd");
  // Exactly kBodyLimit bytes still count as whole.
  EXPECT_EQ(cut_body(std::string(kBodyLimit, 'b')).second, false);
}

}  // namespace
}  // namespace tavix::indicators

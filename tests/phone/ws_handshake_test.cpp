/*
 * Hands the handshake functions hand-built requests and compares what they return, with no socket
 * involved. phone_ws_check sorts a request into one of three outcomes, held as a variant: the
 * client's key, not an upgrade, or a wrong version. ws_accept_key turns a key into the value that
 * phone_ws_accept puts in its 101 answer, and phone_ws_refuse builds the 426 answer.
 */
#include "phone/ws_handshake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/message.h"
#include "i18n/i18n.h"

namespace tavix::phone {
namespace {

http::HttpRequest request(http::HeaderList headers) {
  http::HttpRequest r;
  r.method = "GET";
  r.path = "/phone/ws";
  r.headers = std::move(headers);
  return r;
}

TEST(WsHandshake, TheSampleKeyOfTheProtocolGivesItsAcceptValue) {
  EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Compared byte for byte: the empty line at the end closes the head, and what follows it on a
  // connection is already WebSocket frames.
  EXPECT_EQ(phone_ws_accept("dGhlIHNhbXBsZSBub25jZQ=="),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WsHandshake, TheUpgradeCheck) {
  struct Row {
    const char* name;
    http::HeaderList headers;
    int outcome;  // 0 key, 1 not an upgrade, 2 wrong version
    // Read only for outcome 0, so refused rows leave it out.
    std::string key = {};
  };
  // A missing version header passes, as in the first row, but one that is present must read 13: 8
  // and 13.0 are both refused. Connection is matched by whole comma-separated tokens, so
  // "keep-alive, UPGRADE" counts and "upgrades" does not.
  const std::vector<Row> rows = {
      {"keep-alive, Upgrade in any case",
       {{"upgrade", "WebSocket"}, {"connection", "keep-alive, UPGRADE"}, {"sec-websocket-key", "k1"}}, 0, "k1"},
      {"no connection header", {{"upgrade", "websocket"}, {"sec-websocket-key", "k"}}, 1},
      {"no upgrade header", {{"connection", "upgrade"}, {"sec-websocket-key", "k"}}, 1},
      {"token in a second connection header",
       {{"upgrade", "websocket"}, {"connection", "keep-alive"}, {"connection", " upgrade "}, {"sec-websocket-key", "k"}},
       0, "k"},
      {"upgrade as part of a word",
       {{"upgrade", "websocket"}, {"connection", "upgrades"}, {"sec-websocket-key", "k"}}, 1},
      {"empty key", {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", ""}}, 1},
      {"no key", {{"upgrade", "websocket"}, {"connection", "upgrade"}}, 1},
      {"any key form",
       {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", "not base64 at all!"}}, 0,
       "not base64 at all!"},
      {"version 13",
       {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", "k"},
        {"sec-websocket-version", "13"}}, 0, "k"},
      {"version 8",
       {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", "k"},
        {"sec-websocket-version", "8"}}, 2},
      {"version 13.0",
       {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", "k"},
        {"sec-websocket-version", "13.0"}}, 2},
      {"first key wins",
       {{"upgrade", "websocket"}, {"connection", "upgrade"}, {"sec-websocket-key", "first"},
        {"sec-websocket-key", "second"}}, 0, "first"},
  };
  for (const auto& row : rows) {
    WsUpgrade u = phone_ws_check(request(row.headers));
    // The outcome numbers are the variant's indexes. A mismatch has to end the test here, since
    // std::get on another alternative throws.
    ASSERT_EQ(static_cast<int>(u.index()), row.outcome) << row.name;
    if (row.outcome == 0) {
      EXPECT_EQ(std::get<std::string>(u), row.key) << row.name;
    }
  }
}

TEST(WsHandshake, TheRefusalIs426WithTheVersionHeaderInTheConnectionsLanguage) {
  http::HttpResponse r = phone_ws_refuse();
  EXPECT_EQ(r.status, 426);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Sec-WebSocket-Version", "13"}));
  EXPECT_EQ(r.content_type, http::kJsonType);
  EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"error", "只支持 WebSocket 13 版"}}));
  std::string head = http::response_head(r);
  EXPECT_NE(head.find("HTTP/1.1 426 "), std::string::npos);
  EXPECT_NE(head.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
  LANG_OVERRIDE = LangOverride::English;
  http::HttpResponse en = phone_ws_refuse();
  // Reset before the check below, so the override covers this one call and later tests get the
  // default Chinese text again.
  LANG_OVERRIDE = LangOverride::Unset;
  EXPECT_EQ(nlohmann::json::parse(en.body)["error"], "Only WebSocket version 13 is supported");
}

}  // namespace
}  // namespace tavix::phone

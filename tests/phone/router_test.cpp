// The phone router over real sockets: the preflight, the token, the
// connection language, the WebSocket hand-over and the 404/405 shapes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>

#include "i18n/i18n.h"
#include "phone/rig.h"
#include "phone/router.h"
#include "phone/ws_upgrade.h"
#include "support/route_rows.h"

namespace tavix::testing {
namespace {

using nlohmann::json;

// Checks routing from two sides. Most cases send bytes through a PhoneRig and compare the status
// and the exact error text; the table cases hand a bare HttpRequest to the routing rules with no
// server behind it. The fixture turns phone access on in SetUp, so a port and a token exist before
// a test body runs. Cases that replace the WebSocket hook build their own rig instead and set the
// hook before enable(), so the listener starts with it in place. The language of an error text
// serves as evidence of which request, thread or program setting chose it.
struct PhoneRouterTest : ::testing::Test {
  PhoneRig p;
  void SetUp() override { p.enable(); }
  // Gives the whole body in angle brackets when there is no string under "error", so a failed
  // comparison shows what came back. The object check has to come first: a body that is not JSON
  // parses to a discarded value, which must not be indexed by key. A missing key reads as null and
  // so also takes the fallback.
  std::string error_of(const Answer& a) {
    auto v = body_json(a);
    return v.is_object() && v["error"].is_string() ? v["error"].get<std::string>() : "<" + a.body + ">";
  }
};

TEST_F(PhoneRouterTest, APreflightNeedsNoTokenAndEveryOtherRequestDoes) {
  Answer pre = p.send("OPTIONS", "/anything", false);
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.body, R"({"ok":true})");
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "") << "no cross-origin headers";

  // Neither request carries a token, and they differ only in lang=en, so the refusal itself must
  // already follow the request's language.
  Answer zh = p.send("GET", "/phone/hello", false);
  EXPECT_EQ(zh.status, 401);
  EXPECT_EQ(error_of(zh), "缺少或不正确的配对令牌（Authorization: Bearer <token>，或 ?token=）");
  EXPECT_EQ(error_of(p.send("GET", "/phone/hello?lang=en", false)),
            "Missing or incorrect pairing token (Authorization: Bearer <token>, or ?token=)");
  EXPECT_EQ(p.send("GET", "/phone/app/styles.css", false).status, 401) << "pages and scripts too";
}

TEST_F(PhoneRouterTest, TheTokenAsBearerInEitherCaseOrAsARawQueryPiece) {
  // The requests below pass false for auth so that the rig adds no bearer header of its own; the
  // token under test is then the only one in the request.
  const std::string t = p.token();
  EXPECT_EQ(p.send("GET", "/phone/hello", false, "Authorization: Bearer " + t + "\r\n").status, 200);
  EXPECT_EQ(p.send("GET", "/phone/hello", false, "Authorization: bearer " + t + "\r\n").status, 200);
  EXPECT_EQ(p.send("GET", "/phone/hello?token=" + t, false).status, 200);
  EXPECT_EQ(p.send("GET", "/phone/hello?x=1&token=" + t + "&lang=en", false).status, 200);
  // Four bytes hold a percent sign, two hex digits and the terminator: a token starting with 'a'
  // (0x61) gives "%61". The cast keeps a negative char from being widened into more than two
  // digits.
  char first[4];
  std::snprintf(first, sizeof first, "%%%02X", static_cast<unsigned char>(t[0]));
  EXPECT_EQ(p.send("GET", "/phone/hello?token=" + std::string(first) + t.substr(1), false).status, 401)
      << "a percent-encoded token does not match";
  // Dropping the first character leaves a proper tail of the token, which must not count as a
  // match.
  EXPECT_EQ(p.send("GET", "/phone/hello", false, "Authorization: Bearer " + t.substr(1) + "\r\n").status, 401);
}

TEST_F(PhoneRouterTest, EnglishExactlyForTheRawPieceLangEn) {
  const std::string t = p.token();
  // The query carries a valid token, so the request gets past the 401 and fails on the absent
  // cover art. That text exists in both languages, which makes it a probe for the language chosen.
  auto text = [&](const std::string& query) { return error_of(p.send("GET", "/phone/media/art?" + query, false)); };
  EXPECT_EQ(text("lang=en&token=" + t), "No cover art right now");
  EXPECT_EQ(text("token=" + t + "&lang=en"), "No cover art right now");
  // Each query comes close to lang=en without having it as an exact piece: a longer value, other
  // letter case, or an encoded space or newline after it. Decoding or trimming before the
  // comparison would turn some of them English.
  for (const std::string q : {"lang=en-US", "lang=EN", "x=1&lang=en%20", "lang=en%0A", "lang=zh"})
    EXPECT_EQ(text(q + "&token=" + t), "现在没有封面") << q;
  // The segment %2E%2E decodes to "..", and the message shows the decoded name, so the name check
  // runs on decoded text.
  EXPECT_EQ(error_of(p.get("/phone/notes/book/%2E%2E?lang=en")), "Invalid note name: ..") << "the notes' own texts too";
}

TEST_F(PhoneRouterTest, ThePathShapesOf404And405) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string error;
  } cases[] = {
      {"POST", "/phone/volume", 405,
       "POST 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）"},
      {"GET", "/phone/volume/set", 405, "GET 不支持这个路径（音量控制要用 POST）：/phone/volume/set"},
      {"GET", "/phone/volume/up", 404, "没有这个端点：GET /phone/volume/up"},
      {"GET", "/phone/media/toggle", 405, "GET 不支持这个路径（播放控制要用 POST）：/phone/media/toggle"},
      {"GET", "/phone/media/stop", 404, "没有这个端点：GET /phone/media/stop"},
      {"POST", "/phone/media/stop", 404, "没有这个端点：POST /phone/media/stop"},
      {"POST", "/phone/volume/up", 404, "没有这个端点：POST /phone/volume/up"},
      {"GET", "/phone/ws/other", 404, "没有这个端点：GET /phone/ws/other"},
      {"GET", "/phone/files/other", 404, "没有这个端点：GET /phone/files/other"},
      {"GET", "/phone/clipboard/7/other", 405,
       "GET 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）"},
      {"GET", "/phone/notes/x/y/z", 405,
       "GET 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）"},
      {"GET", "/phone/notes/x", 404, "没有这个端点：GET /phone/notes/x"},
      {"PUT", "/phone/hello", 405,
       "PUT 不支持这个路径（手机通道只支持 GET，播放控制走 POST /phone/media/<动作>，音量走 POST /phone/volume/<动作>）"},
      {"PUT", "/phone/other", 404, "没有这个端点：PUT /phone/other"},
      {"GET", "/", 404, "没有这个端点：GET /"},
      {"GET", "/phone", 404, "没有这个端点：GET /phone"},
      {"GET", "/phone/app/", 404, "没有这个端点：GET /phone/app/"},
      {"GET", "/phone/ws", 400, "这是 WebSocket 端点：需要 Upgrade: websocket 与 Sec-WebSocket-Version: 13"},
  };
  // send() adds the bearer token by default, so a row's status comes from the path and method
  // rules and not from the token check.
  for (const auto& c : cases) {
    Answer a = p.send(c.method, c.path);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(error_of(a), c.error) << c.method << " " << c.path;
  }
  EXPECT_EQ(error_of(p.send("POST", "/phone/volume/up?lang=en")), "No such endpoint: POST /phone/volume/up");
}

TEST_F(PhoneRouterTest, SegmentsAreDecodedAndEmptyOnesDropped) {
  // The plain spelling gives the reference body. The doubled and the trailing slash must lead to
  // the same answer, and %70 is the letter p, so the first segment has to be decoded before it is
  // compared.
  Answer plain = p.get("/phone/sites");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(p.get("/phone//sites/").body, plain.body);
  EXPECT_EQ(p.get("/%70hone/hello").status, 200);
}

// The loops answer what waits only on the disk or memory; the search, a
// session and a clipboard picture's PNG get a thread of their own, however
// the address is written.
TEST(PhoneAnswersAtOnce, WhatWaitsGetsAThreadOfItsOwn) {
  struct Row {
    const char* method;
    const char* target;
    bool at_once;
  };
  // The odd spellings matter as much as the plain ones: %66 is f and %74 is t, so
  // "//phone/%66iles/" is the search and "%74humb.png" a picture. A rule that compared raw text
  // would leave such a request on a loop and hold up the connections it serves.
  const Row rows[] = {{"OPTIONS", "/phone/files", true},
                      {"GET", "/phone/sites", true},
                      {"GET", "/phone/clipboard", true},
                      {"GET", "/phone/clipboard/ab/text", true},
                      {"GET", "/phone/files/info", true},
                      {"GET", "/phone/files", false},
                      {"GET", "//phone/%66iles/", false},
                      {"GET", "/phone/ws", false},
                      {"GET", "/phone/clipboard/ab/image.png", false},
                      {"GET", "/phone/clipboard/ab/%74humb.png", false},
                      {"PUT", "/phone/sites", false}};
  for (const Row& r : rows) {
    // Only the method and the path are filled in, so the decision has to be possible from these
    // two, before any handler has run.
    http::HttpRequest req;
    req.method = r.method;
    req.path = r.target;
    EXPECT_EQ(phone::answers_at_once(req), r.at_once) << r.method << " " << r.target;
  }
}

TEST_F(PhoneRouterTest, AnEmptyRequestGetsNoAnswerAndNoLogLine) {
  std::size_t lines = p.log.lines.size();
  EXPECT_EQ(p.raw(""), "");
  EXPECT_EQ(p.send("GET", "/phone/hello").status, 200) << "the server goes on";
  // The sink appends under this mutex from whichever thread logs, so the final size is read under
  // it too. The count covers both requests above: neither the empty one nor the good one may add a
  // line.
  std::lock_guard g(p.log.mu);
  EXPECT_EQ(p.log.lines.size(), lines);
}

// The reader's texts come before the connection's language: the program's.
TEST_F(PhoneRouterTest, AMalformedRequestIsAnsweredInTheProgramsLanguage) {
  p.rig.program->ui().english.store(false);
  // The request line is empty, so there is no query from which a language could be taken. Flipping
  // the program's flag between two identical requests is what changes the text.
  Answer zh = parse_answer(p.raw("\r\n\r\n"));
  EXPECT_EQ(zh.status, 400);
  EXPECT_EQ(error_of(zh), "请求行无效");
  p.rig.program->ui().english.store(true);
  EXPECT_EQ(error_of(parse_answer(p.raw("\r\n\r\n"))), "Invalid request line");
}

// Two requests in flight at once, each on its own thread, each in its own
// language; the WebSocket hook holds both until both have arrived.
TEST(PhoneRouterThreads, ConnectionsInDifferentLanguagesAtOnce) {
  PhoneRig p;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  p.server().hooks().ws_upgrade = [&](const kernel::AppHandle&, http::HttpRequest&, http::Connection&,
                                      const phone::ListenerStopped&) {
    std::unique_lock l(mu);
    ++arrived;
    cv.notify_all();
    // The first request sleeps here, with the mutex released, until the second has come in. The 10
    // s limit is below the rig's 30 s socket limit, so a server that handled them one by one would
    // not hang the test.
    cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived >= 2; });
    phone::WsHandOver h;
    h.outcome = phone::WsOutcome::Answered;
    // tr() runs only after the wait, when both handlers have already set their language. A
    // language shared between threads would give both answers the same text.
    h.answer = http::json_error(426, tr("现在没有封面"));
    return h;
  };
  p.enable();
  // The async policy forces a thread for each request. A deferred one would not start until its
  // get(), and the two would never be in flight together.
  auto en = std::async(std::launch::async, [&] { return p.get("/phone/ws?lang=en"); });
  auto zh = std::async(std::launch::async, [&] { return p.get("/phone/ws"); });
  Answer e = en.get(), z = zh.get();
  EXPECT_EQ(arrived, 2);
  EXPECT_EQ(e.status, 426);
  EXPECT_EQ(e.body, R"({"error":"No cover art right now"})");
  EXPECT_EQ(z.body, R"({"error":"现在没有封面"})");
}

// The router gives its thread back in the program's language: the layer
// reuses handler threads for other connections.
TEST(PhoneRouterThreads, TheThreadSpeaksTheProgramsLanguageAfterARequest) {
  PhoneRig p;
  p.rig.program->ui().english.store(true);
  UiScope scope(&p.rig.program->ui());
  auto ctx = phone::RouteContext{p.app(), std::make_shared<phone::PhoneShared>(), "t",
                                  std::make_shared<std::atomic<bool>>(false)};
  // Tries a request with the lang=en piece and one without, because both ways of choosing a
  // language must be undone when serve() returns.
  for (const char* query : {"token=t", "token=t&lang=en"}) {
    http::HttpRequest req;
    req.method = "GET";
    req.path = "/phone/media/art";
    req.query = query;
    // There is no socket behind descriptor -1. serve() hands its answer back to the caller, so
    // this route can run on the test's own thread, whose language state is then looked at.
    http::Connection conn(-1, "127.0.0.1", std::chrono::seconds(1));
    auto a = phone::serve(ctx, req, conn);
    ASSERT_TRUE(a.has_value());
    // Checks both the override itself and its effect: with nothing left set, tr() falls back to
    // the program's flag, which was set to English above.
    EXPECT_EQ(LANG_OVERRIDE, LangOverride::Unset) << query;
    EXPECT_EQ(tr("现在没有封面"), "No cover art right now") << query;
  }
}

TEST(PhoneRouterThreads, AWebSocketHookThatTakesTheConnectionOverGetsNothingWrittenAfterIt) {
  PhoneRig q;
  q.server().hooks().ws_upgrade = [&](const kernel::AppHandle&, http::HttpRequest& req, http::Connection& conn,
                                      const phone::ListenerStopped&) {
    conn.clear_deadline();
    // The path is sent back without the query, so the token in the request does not appear in the
    // expected bytes.
    std::string bye = "taken:" + req.path;
    (void)conn.stream().write(bye.data(), bye.size());
    phone::WsHandOver h;
    h.outcome = phone::WsOutcome::TakenOver;
    return h;
  };
  q.enable();
  // The raw bytes are compared as a whole, not parsed, so a status line or an error body added
  // after TakenOver would make the comparison fail.
  std::string raw = q.raw("GET /phone/ws?token=" + q.token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(raw, "taken:/phone/ws");
}


// Each row of the table is reachable (no earlier row takes its requests)
// and runs where the server's rules said before the table existed: the file
// search and a clipboard picture's PNG never on a loop, GET /phone/ws on a
// thread of its own, everything else on the loop that read it. The exported
// rules are the rows' own, and no phone route reads a body.
TEST(PhoneRouteTable, EveryRowRunsWhereTheServersRulesSaid) {
  // A second, independent statement of the rules to hold the table against. It counts segments, so
  // /phone/files leaves the loop while /phone/files/info stays; /phone/clipboard/ab/text stays,
  // and with four segments any other last one, such as image.png, leaves. Adding a slow route
  // means changing this as well as the table.
  auto old_at_once = [](const http::HttpRequest& req) {
    if (req.method == "OPTIONS") return true;
    if (req.method != "GET" && req.method != "POST") return false;
    auto seg = http::path_segments(req.path);
    if (seg.size() < 2 || seg[0] != "phone") return true;
    if ((seg[1] == "ws" || seg[1] == "files") && seg.size() == 2) return false;
    return !(seg[1] == "clipboard" && seg.size() == 4 && seg[3] != "text");
  };
  const auto rows = phone::route_rows();
  ASSERT_FALSE(rows.empty());
  std::size_t long_lived = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    http::HttpRequest req = sample_request(rows[i]);
    const std::string what = req.method + " " + req.path;
    // The request made from row i must be answered by row i. A broader row placed earlier would
    // take it and leave this one dead, so the order of the table matters.
    EXPECT_EQ(answering_row(rows, req), i) << what << " is taken by an earlier row";
    EXPECT_EQ(rows[i].runs == http::Runs::AtOnce, old_at_once(req)) << what;
    EXPECT_EQ(phone::answers_at_once(req), rows[i].runs == http::Runs::AtOnce) << what;
    EXPECT_EQ(phone::long_lived(req), rows[i].runs == http::Runs::LongLived) << what;
    EXPECT_EQ(phone::body_limit(req), 0u) << what;
    EXPECT_EQ(rows[i].max_body, 0u) << what;
    if (rows[i].runs == http::Runs::LongLived) ++long_lived;
  }
  EXPECT_EQ(long_lived, 1u) << "only the WebSocket";
}

TEST(PhoneRouteTable, TheWebSocketHoweverWrittenIsLongLivedAndNothingElse) {
  struct Row {
    const char* method;
    const char* target;
    bool long_lived;
  };
  // %77 is w, so the second row is the same endpoint written differently. The others change one
  // thing each: an extra segment, the method, or the letter case, which counts.
  const Row rows[] = {{"GET", "/phone/ws", true},         {"GET", "//phone/%77s/", true},
                      {"GET", "/phone/ws/clients", false}, {"POST", "/phone/ws", false},
                      {"OPTIONS", "/phone/ws", false},    {"GET", "/phone/WS", false}};
  for (const Row& r : rows) {
    http::HttpRequest req;
    req.method = r.method;
    req.path = r.target;
    EXPECT_EQ(phone::long_lived(req), r.long_lived) << r.method << " " << r.target;
  }
}

}  // namespace
}  // namespace tavix::testing

// The route-table shape the three servers share: path patterns on decoded
// segments, first match wins, the gate before a Checked row, and one
// conversion of a failure into {"error": text}.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "http/request_util.h"
#include "http/routes.h"

namespace tavix::http {
namespace {

// Drives path patterns, the `Reply` conversion and a small route table without opening a socket.
// The pattern rows compare matching and captures directly. The `Reply` tests turn failures and
// `Result` errors into answers through `into_answer()`. The table tests send hand-built requests
// through `kRows`, whose handlers, gate and fallback each leave a distinct status or body, so the
// answer string shows which one ran. The same table is then asked where a request runs and how
// large its body may be.
TEST(PathPattern, MatchesDecodedSegmentsAndCapturesThem) {
  struct Row {
    PathPattern pattern;
    const char* path;
    bool matches;
    std::vector<std::string> captures;
  };
  // In "/m/0/2024//a%20b.jpg" the segments are m, 0, 2024 and "a b.jpg": {root} takes "0" and
  // {rel...} joins the rest with single slashes. With nothing left, {rel...} still yields a
  // capture, the empty string, while {root} needs a segment, so "/m" fails.
  const Row rows[] = {
      {"/", "/", true, {}},
      {"/", "//", true, {}},
      {"/", "/a", false, {}},
      {"/items", "//items/", true, {}},
      {"/items", "/Items", false, {}},  // letter case counts
      {"/items", "/%69tems", true, {}},
      {"/items", "/items/x", false, {}},
      {"/items/{id}", "/items/a%2Fb", true, {"a/b"}},  // an encoded slash stays inside its segment
      {"/items/{id}", "/items", false, {}},
      {"/items/{id}/log", "/items/x/log", true, {"x"}},
      {"/items/{id}/log", "/items/x/logs", false, {}},
      {"/n/{book}/{name}", "/n/b/c", true, {"b", "c"}},
      {"/m/{root}/{rel...}", "/m/0", true, {"0", ""}},
      {"/m/{root}/{rel...}", "/m/0/2024//a%20b.jpg", true, {"0", "2024/a b.jpg"}},
      {"/m/{root}/{rel...}", "/m", false, {}},
      {"/{any...}", "/", true, {""}},
      {"/{any...}", "/x/y", true, {"x/y"}},
  };
  for (const Row& r : rows) {
    auto seg = path_segments(r.path);
    EXPECT_EQ(r.pattern.matches(seg), r.matches) << r.pattern.text() << " " << r.path;
    // Captures are compared only for rows expected to match; the others leave their list empty.
    if (!r.matches) continue;
    Captures c = r.pattern.capture(seg);
    // Stops the test on a count mismatch, since the loop below indexes `r.captures` by the size of
    // `c`.
    ASSERT_EQ(c.size(), r.captures.size()) << r.pattern.text() << " " << r.path;
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c.at(i), r.captures[i]) << r.pattern.text() << " " << r.path;
  }
  Captures named = PathPattern("/m/{root}/{rel...}").capture(path_segments("/m/3/a/b"));
  EXPECT_EQ(named["root"], "3");
  EXPECT_EQ(named["rel"], "a/b");
  EXPECT_TRUE(PathPattern("/help").literal());
  EXPECT_FALSE(PathPattern("/items/{id}").literal());
}

TEST(Reply, AFailureBecomesItsErrorAnswerAndATakeOverNothing) {
  std::optional<HttpResponse> failed = Reply(Failure{409, "没有可以撤销的修改"}).into_answer();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 409);
  EXPECT_EQ(failed->content_type, kJsonType);
  EXPECT_EQ(failed->body, R"({"error":"没有可以撤销的修改"})");
  std::optional<HttpResponse> plain = Reply(HttpResponse::raw(202, "x", kTextType)).into_answer();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 202);
  EXPECT_EQ(plain->body, "x");
  // A handler that took the connection over leaves no answer to send, which shows as an empty
  // optional.
  EXPECT_FALSE(Reply::taken_over().into_answer());
}

Result<int> number(bool ok) {
  if (!ok) return Error{"不是数字"};
  return 7;
}
Status done(bool ok) {
  if (!ok) return Error{"没做成"};
  return {};
}
// The errors carry only text, so each step names its own status: a failing `number()` ends the
// function with 400, a failing `done()` with 409. When both succeed, `n` is 7 and becomes the
// body.
Reply both(bool first, bool second) {
  TAVIX_ASSIGN_OR_FAIL(400, n, number(first));
  TAVIX_TRY_OR_FAIL(409, done(second));
  return HttpResponse::raw(200, std::to_string(n), kTextType);
}

TEST(Reply, AResultsErrorTakesTheStatusItsHandlerGives) {
  auto a = both(false, true).into_answer();
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->body, R"({"error":"不是数字"})");
  auto b = both(true, false).into_answer();
  EXPECT_EQ(b->status, 409);
  EXPECT_EQ(b->body, R"({"error":"没做成"})");
  auto c = both(true, true).into_answer();
  EXPECT_EQ(c->status, 200);
  EXPECT_EQ(c->body, "7");
}

// A small table: who answered, and with what.
struct Ctx {
  // Read by `gate` alone; false means refused.
  bool pass = false;
};
Reply text(std::string s) { return HttpResponse::raw(200, std::move(s), kTextType); }
Reply literal(const Ctx&, const Call&) { return text("literal"); }
Reply captured(const Ctx&, const Call& k) { return text("id=" + k.arg("id")); }
Reply open_row(const Ctx&, const Call&) { return text("open"); }
Reply refuse(const Ctx&, const Call&) { return Failure{418, "茶壶"}; }

// Order matters: "/a/{id}" also matches "/a/fixed", so the literal row must stand first. The
// number is the row's body limit, and a row that names no access goes through the gate.
constexpr Route<Ctx> kRows[] = {
    {"GET", "/a/fixed", Runs::AtOnce, 0, literal},
    {"GET", "/a/{id}", Runs::OnHandler, 0, captured},
    {"POST", "/a/{id}", Runs::OnHandler, 100, captured},
    {"GET", "/open", Runs::LongLived, 0, open_row, Access::Open},
    {"GET", "/tea", Runs::AtOnce, 0, refuse},
};
// An empty optional lets the request go on; a `Reply` ends it there.
std::optional<Reply> gate(const Ctx& c, const HttpRequest&) {
  if (c.pass) return std::nullopt;
  return Reply(Failure{401, "门"});
}
// Puts the method and segment count into the error, so PUT /a/b/c reads "PUT 3".
Reply nowhere(const Ctx&, const HttpRequest& req, std::span<const std::string> seg) {
  return Failure{404, req.method + " " + std::to_string(seg.size())};
}

HttpRequest req(std::string method, std::string path) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

// Dereferences the answer unchecked, so it suits only requests that get one, not a take-over.
std::string answer_of(const RouteTable<Ctx>& t, bool pass, const HttpRequest& r) {
  auto a = t.answer(Ctx{pass}, r);
  return std::to_string(a->status) + " " + a->body;
}

TEST(RouteTable, TheFirstMatchingRowAnswersAfterTheGate) {
  constexpr RouteTable<Ctx> gated{kRows, gate, true, nowhere};
  EXPECT_EQ(answer_of(gated, true, req("GET", "/a/fixed")), "200 literal") << "listed before /a/{id}";
  EXPECT_EQ(answer_of(gated, true, req("GET", "/a/%66ixed")), "200 literal");
  EXPECT_EQ(answer_of(gated, true, req("GET", "/a/x%2Fy")), "200 id=x/y");
  EXPECT_EQ(answer_of(gated, true, req("GET", "/tea")), R"(418 {"error":"茶壶"})");
  EXPECT_EQ(answer_of(gated, true, req("PUT", "/a/b/c")), R"(404 {"error":"PUT 3"})");
  EXPECT_EQ(answer_of(gated, false, req("GET", "/a/x")), R"(401 {"error":"门"})");
  EXPECT_EQ(answer_of(gated, false, req("GET", "/open")), "200 open") << "an open row skips the gate";
  EXPECT_EQ(answer_of(gated, false, req("PUT", "/x")), R"(401 {"error":"门"})") << "the gate before a 404";
  // With the flag false, an unmatched path reaches `nowhere` although the gate would refuse it.
  constexpr RouteTable<Ctx> ungated_404{kRows, gate, false, nowhere};
  EXPECT_EQ(answer_of(ungated_404, false, req("PUT", "/x")), R"(404 {"error":"PUT 1"})");
}

TEST(RouteTable, WhereItRunsAndItsBodyComeFromTheRowThatAnswers) {
  constexpr RouteTable<Ctx> t{kRows, gate, true, nowhere};
  EXPECT_EQ(t.runs(req("GET", "/a/fixed")), Runs::AtOnce);
  EXPECT_EQ(t.runs(req("GET", "//a//other/")), Runs::OnHandler);
  EXPECT_EQ(t.runs(req("GET", "/open")), Runs::LongLived);
  // The path fits a row but the method does not, so the request counts as unrouted.
  EXPECT_EQ(t.runs(req("DELETE", "/a/fixed")), kUnroutedRuns);
  EXPECT_EQ(t.max_body(req("POST", "/a/x")), 100u);
  EXPECT_EQ(t.max_body(req("GET", "/a/x")), 0u);
  EXPECT_EQ(t.max_body(req("POST", "/a/x/y")), 0u) << "no row, no body";
  EXPECT_TRUE(t.names_a_route(path_segments("/a/zzz"), false));
  // With true, a match through {id} no longer counts; only a literal row such as "/tea" does.
  EXPECT_FALSE(t.names_a_route(path_segments("/a/zzz"), true));
  EXPECT_TRUE(t.names_a_route(path_segments("/tea"), true));
}

}  // namespace
}  // namespace tavix::http

// The frames between the program and a host: writing, cutting lines,
// reading each line as an event and turning events into outcomes.
#include <gtest/gtest.h>

#include "core/log.h"
#include "indicators/frames.h"

namespace tavix::indicators {
namespace {
using K = runs::HostOutcome::Kind;
using E = HostEvent::Kind;

TEST(Frames, ObjectsAreCompactWithKeysAscendingAndOneLineFeed) {
  json f{{"op", "load"}, {"id", "r1"}, {"args", {{"script", "a\nb"}}}};
  // The line feed inside the script is escaped, so the only raw one is the terminator that the
  // reading side cuts at.
  EXPECT_EQ(frame_line(f), "{\"args\":{\"script\":\"a\\nb\"},\"id\":\"r1\",\"op\":\"load\"}\n");
  // Bytes that are no UTF-8 cannot break the line.
  EXPECT_EQ(frame_line(json{{"data", std::string("a\xff")}}), "{\"data\":\"a\xef\xbf\xbd\"}\n");
}

TEST(Frames, CompleteLinesAreCutAndTheRestIsCarried) {
  std::string carry = "ab";
  // The carry goes in front of the new data: "ab" and "c" make "abc". Each carriage return before
  // the line feed is dropped, the empty line yields nothing, and "d" waits for its own line feed.
  EXPECT_EQ(take_complete_lines(carry, "c\r\r\n\nd"), std::vector<std::string>{"abc"});
  EXPECT_EQ(carry, "d");
  // A frame in two pieces comes out once its line feed arrives.
  carry.clear();
  EXPECT_TRUE(take_complete_lines(carry, "{\"ev\":\"re").empty());
  EXPECT_EQ(take_complete_lines(carry, "ady\"}\r\n\n\n"), std::vector<std::string>{"{\"ev\":\"ready\"}"});
  EXPECT_EQ(carry, "");
}

// Text that is no JSON object, or an object with neither an event name nor a usable id, is kept
// word for word as a Line. An event name that is present but unknown gives no event at all. A
// missing or non-text message becomes an empty text instead of an error.
TEST(Frames, EachStdoutLineIsReadAsOneEvent) {
  struct Case {
    const char* line;
    std::optional<E> kind;  // none: no event
    std::string text;
  } cases[] = {
      {"not json", E::Line, "not json"},
      {"[1,2]", E::Line, "[1,2]"},
      {R"({"x":1})", E::Line, R"({"x":1})"},
      {R"({"ev":"log","msg":"hi"})", E::Log, "hi"},
      {R"({"ev":"log"})", E::Log, ""},
      {R"({"ev":"ready","args":{}})", E::Ready, ""},
      {R"({"ev":"fatal","error":"boom"})", E::Fatal, "boom"},
      {R"({"ev":"fatal","error":3})", E::Fatal, ""},
      {R"({"ev":"other"})", std::nullopt, ""},
      {R"({"ev":""})", std::nullopt, ""},
      {R"({"id":""})", E::Line, R"({"id":""})"},
      {R"({"id":"r9","ok":false,"error":"bad"})", E::Reply, "bad"},
  };
  for (const auto& c : cases) {
    // Nothing is pending here, so the "r9" line shows that a reply to an unknown id is still
    // reported as a Reply.
    Pending pending;
    auto e = read_stdout_line(c.line, pending);
    // This has to be an ASSERT, because the checks below dereference both optionals.
    ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.line;
    if (!e) continue;
    EXPECT_EQ(e->kind, *c.kind) << c.line;
    EXPECT_EQ(e->text, c.text) << c.line;
  }
}

TEST(Frames, IndicatorRequestAndReplyCarryTheirParts) {
  // Maps the ids of sent requests to their operations; read_stdout_line looks replies up here and
  // removes what it finds.
  Pending pending{{"r1", "load"}, {"r2", "tick"}};
  auto dot = read_stdout_line(R"({"ev":"indicator","args":{"text":"7","blink":"yes"}})", pending);
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->dot_text, "7");
  // A key the host left out stays without a value, which lets the receiver tell it from an empty
  // text.
  EXPECT_FALSE(dot->color);
  EXPECT_FALSE(dot->blink);  // not a boolean

  auto req = read_stdout_line(R"({"id":"h3","op":"http.get","args":{"url":"u"}})", pending);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->kind, E::Request);
  EXPECT_EQ(req->id, "h3");
  EXPECT_EQ(req->args, json({{"url", "u"}}));
  // An "h" id without an operation is a reply; a request without args has null.
  EXPECT_EQ(read_stdout_line(R"({"id":"h4","ok":true})", pending)->kind, E::Reply);
  EXPECT_TRUE(read_stdout_line(R"({"id":"h5","op":"open"})", pending)->args.is_null());

  // The reply line carries no operation, so "load" can only come from the pending entry. Reading
  // it uses the entry up, and a second reply with the same id finds an empty operation.
  auto rep = read_stdout_line(R"({"id":"r1","ok":true,"result":{}})", pending);
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->op, "load");
  EXPECT_TRUE(rep->ok);
  EXPECT_EQ(pending.count("r1"), 0u);
  EXPECT_EQ(read_stdout_line(R"({"id":"r1","ok":true})", pending)->op, "");  // no longer pending
  // Success takes the boolean true; the text "true" counts as a failure.
  EXPECT_FALSE(read_stdout_line(R"({"id":"r2","ok":"true"})", pending)->ok);
}

TEST(Frames, AnExitWithoutACodeSaysUnknown) {
  EXPECT_EQ(exit_event(1).text, "node 已退出（代码 1）");
  EXPECT_EQ(exit_event(-5).text, "node 已退出（代码 -5）");
  EXPECT_EQ(exit_event(std::nullopt).text, "node 已退出（代码 未知）");
  EXPECT_EQ(exit_event(std::nullopt).kind, E::Fatal);
}

// Records what dispatch asks of the outside world. The callbacks from ports() hold a pointer to
// this object, so it has to outlive the Dispatch and must not be moved meanwhile.
struct Seen {
  std::vector<json> writes;
  std::vector<std::pair<std::string, std::string>> opens;
  std::vector<std::string> gets, streams;
  Dispatch ports() {
    Dispatch d;
    d.source = "item-1";
    d.write = [this](json f) { writes.push_back(std::move(f)); };
    d.open = [this](std::string u, std::string n) { opens.emplace_back(u, n); };
    d.http_get = [this](std::string id, json) { gets.push_back(id); };
    d.http_stream = [this](std::string id, json) { streams.push_back(id); };
    return d;
  }
};

HostEvent ev(E kind, std::string text = {}, std::string op = {}, bool ok = false) {
  HostEvent e;
  e.kind = kind;
  e.text = std::move(text);
  e.op = std::move(op);
  e.ok = ok;
  return e;
}

// A failed reply depends on its operation: for "load" it is LoadFailed, for others, including an
// unknown one, a plain Error. Success matters only for "load"; a successful tick gives no outcome.
// A failure without a message gets a fixed text, so an Error is not shown blank.
TEST(Frames, DispatchTurnsEventsIntoOutcomes) {
  struct Case {
    HostEvent e;
    std::optional<K> kind;
    std::string text;
  } cases[] = {
      {ev(E::Line, "x"), K::Log, "node: x"},
      {ev(E::Log, "m"), K::Log, "m"},
      {ev(E::Ready), K::Log, "宿主已就绪"},
      {ev(E::Fatal, "f"), K::Error, "f"},
      {ev(E::Reply, "syntax", "load"), K::LoadFailed, "syntax"},
      {ev(E::Reply, "bad", "tick"), K::Error, "bad"},
      {ev(E::Reply, "bad", ""), K::Error, "bad"},  // an id never sent
      {ev(E::Reply, "", "load", true), K::Loaded, ""},
      {ev(E::Reply, "", "tick", true), std::nullopt, ""},
      {ev(E::Reply, "", "", true), std::nullopt, ""},
      {ev(E::Reply, "", "click", false), K::Error, "宿主调用失败"},
  };
  for (auto& c : cases) {
    Seen seen;
    auto o = dispatch(seen.ports(), c.e);
    ASSERT_EQ(o.has_value(), c.kind.has_value()) << c.text;
    if (o) {
      EXPECT_EQ(o->kind, *c.kind);
      EXPECT_EQ(o->text, c.text);
    }
    // None of the events in the table is a request, so nothing may be written back to the host.
    EXPECT_TRUE(seen.writes.empty());
  }
  HostEvent dot = ev(E::Indicator);
  dot.color = "#fff";
  // The temporary Seen lives until the end of this full expression, long enough for the callbacks
  // that point to it.
  auto o = dispatch(Seen().ports(), dot);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->kind, K::Indicator);
  EXPECT_EQ(o->color, "#fff");
  EXPECT_FALSE(o->dot_text);
}

// Requests give no outcome; they act through the ports. An open is answered at once, an unknown
// operation gets an error reply, and the two HTTP operations are only started, so dispatch itself
// writes no reply for them.
TEST(Frames, TheHostsRequestsAreAnsweredOrStarted) {
  set_log_sink([](std::string_view) {});
  Seen seen;
  Dispatch d = seen.ports();
  HostEvent open = ev(E::Request, {}, "open");
  open.id = "h1";
  // The name is a number here, and the open callback receives an empty name for it.
  open.args = {{"url", "http://127.0.0.1:9/"}, {"name", 5}};
  EXPECT_FALSE(dispatch(d, open));
  HostEvent get = ev(E::Request, {}, "http.get");
  get.id = "h2";
  EXPECT_FALSE(dispatch(d, get));
  HostEvent stream = ev(E::Request, {}, "http.stream");
  stream.id = "h3";
  EXPECT_FALSE(dispatch(d, stream));
  HostEvent other = ev(E::Request, {}, "exec");
  other.id = "h4";
  EXPECT_FALSE(dispatch(d, other));
  // The sink is reset before the first ASSERT, which would leave the test early and keep the log
  // silenced for later tests.
  set_log_sink(nullptr);

  // The two writes belong to h1 and h4, in the order of the calls.
  ASSERT_EQ(seen.writes.size(), 2u);
  EXPECT_EQ(frame_line(seen.writes[0]), "{\"id\":\"h1\",\"ok\":true,\"result\":{}}\n");
  EXPECT_EQ(frame_line(seen.writes[1]), "{\"error\":\"未知请求 exec\",\"id\":\"h4\",\"ok\":false}\n");
  EXPECT_EQ(seen.opens, (std::vector<std::pair<std::string, std::string>>{{"http://127.0.0.1:9/", ""}}));
  EXPECT_EQ(seen.gets, std::vector<std::string>{"h2"});
  EXPECT_EQ(seen.streams, std::vector<std::string>{"h3"});
}

}  // namespace
}  // namespace tavix::indicators

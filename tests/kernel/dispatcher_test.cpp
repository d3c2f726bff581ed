// Routing, argument reading and answering of page commands, on rows shaped
// like the program's own commands.
#include <atomic>
#include <condition_variable>
#include "platform/test_gate.h"
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_program.h"
#include "support/call_recorder.h"
#include "platform/fake_shell.h"

namespace tavix::kernel {
namespace {

using nlohmann::json;
using tavix::testing::CallRecorder;

// Handlers of the test rows record what they received here.
struct Seen {
  // Guards calls, because handlers of async rows add to it from worker threads while the test
  // thread counts.
  std::mutex mu;
  // Handlers add their entry before they return a result, so once a test has the answer,
  // calls.back() is the entry of that call. An entry is either the bare name, such as quit, or the
  // name with one plain value, such as delete_item:1.
  std::vector<std::string> calls;  // "name:args-as-json"
  void add(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  size_t count() {
    std::lock_guard lk(mu);
    return calls.size();
  }
};

// get returns null for an optional argument that has no value, and the word absent makes that
// visible in the answer. A present one is written from a double, so 12 comes back as 12.0.
json echo_number(const Args& a, const char* k) {
  const double* d = a.get<double>(k);
  return d ? json(*d) : json("absent");
}

// The lambdas hold seen by reference, so it must outlive the table and any task that still runs a
// handler. Rows made by async_command answer from a worker, rows made by sync_command before
// invoke returns, and a test must pick the helper that matches.
void test_rows(CommandTable& t, Seen& seen) {
  t.add(async_command("save_asset", {app_param(), arg("book", ArgType::Text), arg("ext", ArgType::Text), bytes_arg("bytes")},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.add("save_asset");
                        const auto& b = a.at<std::vector<uint8_t>>("bytes");
                        return json{{"book", a.at<std::string>("book")}, {"ext", a.at<std::string>("ext")},
                                    {"bytes", json(b)}};
                      }));
  t.add(sync_command("quit", {app_param()}, [&seen](const CallContext&, const Args&) -> Result<json> {
    seen.add("quit");
    return json(nullptr);
  }));
  t.add(async_command("open_downloads", {app_param(), opt_arg("y", ArgType::Number), opt_arg("dpr", ArgType::Number)},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.add("open_downloads");
                        return json{{"y", echo_number(a, "y")}, {"dpr", echo_number(a, "dpr")}};
                      }));
  t.add(async_command("delete_item", {app_param(), arg("id", ArgType::Text)},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.add("delete_item:" + a.at<std::string>("id"));
                        return json(nullptr);
                      }));
  t.add(async_command("vault_rows",
                      {app_param(), arg("query", ArgType::Text), arg("group", ArgType::Text),
                       arg("favOnly", ArgType::Bool)},
                      [&seen](const CallContext&, const Args&) -> Result<json> {
                        seen.add("vault_rows");
                        return json::array();
                      }));
  t.add(sync_command("note_resize", {window_param(), arg("w", ArgType::Number), arg("h", ArgType::Number)},
                     [&seen](const CallContext& c, const Args& a) -> Result<json> {
                       seen.add("note_resize:" + c.window);
                       return json{{"w", a.at<double>("w")}, {"h", a.at<double>("h")}};
                     }));
  t.add(async_command("search_files",
                      {app_param(), arg("query", ArgType::Text), arg("cat", ArgType::Text),
                       arg("matchPath", ArgType::Bool), opt_arg("limit", ArgType::U32)},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.add("search_files");
                        const uint32_t* l = a.get<uint32_t>("limit");
                        return l ? json(*l) : json("no limit");
                      }));
  t.add(sync_command("list_screens", {}, [&seen](const CallContext&, const Args&) -> Result<json> {
    seen.add("list_screens");
    return json::array({json{{"index", 0}}});
  }));
  t.add(async_command("save_item",
                      {app_param(), record_arg("item",
                                               [](const json& v) -> Result<std::any> {
                                                 // The converter's error becomes the tail of the
                                                 // invalid args message. A null item fails here as
                                                 // not an object, while {"id":"1"} passes this line
                                                 // and fails on the missing name.
                                                 if (!v.is_object()) return err("invalid type: expected struct Item");
                                                 if (!v.contains("name")) return err("missing field `name`");
                                                 // Only the name is kept, as a std::string inside the
                                                 // any. The handler reads it with at<std::string>, so
                                                 // the two types must agree.
                                                 return std::any(v.at("name").get<std::string>());
                                               })},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.add("save_item:" + a.at<std::string>("item"));
                        return json(nullptr);
                      }));
  t.add(sync_command("search_context", {}, [](const CallContext&, const Args&) -> Result<json> {
    return json(nullptr);  // an optional text that is absent
  }));
  t.add(sync_command("get_settings_view", {st_param()}, [](const CallContext&, const Args&) -> Result<json> {
    return json("phone");
  }));
  t.add(sync_command("set_file_preview", {app_param(), arg("on", ArgType::Bool)},
                     [](const CallContext&, const Args&) -> Result<json> { return json(nullptr); }));
  t.add(sync_command("set_hotkey", {app_param(), enum_arg("slot", {"search", "clip"}), arg("chord", ArgType::Text)},
                     [](const CallContext&, const Args& a) -> Result<json> { return json(a.at<std::string>("slot")); }));
  t.add(sync_command("vault_lock", {app_param()},
                     [](const CallContext&, const Args&) -> Result<json> { return err("已锁定"); }));
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    tavix::app::ProgramOptions o;
    o.install = [this](Wiring& w) {
    CommandTable& t = w.commands; test_rows(t, seen); };
    // AsyncArgumentErrorArrivesAfterInvokeReturned blocks exactly this many workers. Change both
    // together, or a free worker could answer early there.
    o.runtime.workers = 2;
    app = tavix::testing::rows_program(shell, dir_, std::move(o));
  }

  // Sync: answered before invoke returns. Returns the one answer.
  CallRecorder::Answer sync(const std::string& name, const std::string& payload, const std::string& window = "dock") {
    // Reads the answers without waiting, so a row that answers after invoke has returned fails the
    // count. EXPECT does not leave the function, so an empty list is turned into a failed answer
    // instead of being indexed.
    CallRecorder rec;
    EXPECT_TRUE(app->invoke(rec.call(name, payload, window)));
    auto a = rec.answers();
    EXPECT_EQ(a.size(), 1u) << name;
    return a.empty() ? CallRecorder::Answer{false, "<none>"} : a[0];
  }

  // For rows that answer from a worker, so the answer is waited for. A missing one becomes a
  // failed answer, as in sync.
  CallRecorder::Answer async(const std::string& name, const std::string& payload) {
    CallRecorder rec;
    EXPECT_TRUE(app->invoke(rec.call(name, payload)));
    auto a = rec.wait_for(1);
    EXPECT_EQ(a.size(), 1u) << name;
    return a.empty() ? CallRecorder::Answer{false, "<none>"} : a[0];
  }

  // A refusal travels as a JSON string, so the expected text needs the same quoting: a "true"
  // inside the message becomes \"true\".
  static std::string rejected(const std::string& text) { return json(text).dump(); }

  // Members are destroyed in reverse order: app goes first, while seen, shell and dir_, which it
  // was built with, still exist. Keep app last.
  Seen seen;
  platform::FakeShell shell;
  tavix::testing::TempDir dir_;
  std::unique_ptr<tavix::app::Program> app;
};

TEST_F(DispatcherTest, RoutesOnlyExactNames) {
  // No trimming, case folding or prefix match may find a row. An unknown name makes invoke return
  // false and leaves the call unanswered, so the recorder must stay empty.
  for (const char* name : {"Quit", "quit ", " quit", "qui", "quitt", "QUIT", ""}) {
    CallRecorder rec;
    EXPECT_FALSE(app->invoke(rec.call(name))) << name;
    EXPECT_TRUE(rec.answers().empty());
  }
  // The length is given because a plain C string would end at the NUL and become quit, which is a
  // real row. With all 5 bytes kept, the name differs and must not match.
  std::string with_nul("quit\0", 5);
  CallRecorder rec;
  EXPECT_FALSE(app->invoke(rec.call(with_nul)));
  EXPECT_EQ(seen.count(), 0u);

  auto a = sync("quit", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
}

TEST_F(DispatcherTest, NullOptionalsAreAbsent) {
  auto a = async("open_downloads", R"({"y": null, "dpr": null})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"dpr":"absent","y":"absent"})");
  auto b = async("open_downloads", R"({})");
  // Leaving the members out must look the same to the handler as sending null.
  EXPECT_EQ(b.json, a.json);
  auto c = async("open_downloads", R"({"y": 12, "dpr": 1.25})");
  EXPECT_EQ(c.json, R"({"dpr":1.25,"y":12.0})");
}

TEST_F(DispatcherTest, ArgumentErrorsHaveExactTexts) {
  struct Case {
    const char* name;
    const char* payload;
    const char* text;
  };
  // Null for a required argument is a type error, not a missing key, so those two delete_item rows
  // differ in text. For u32, -1 and 4294967296 (one past the largest) have the right type and a
  // wrong value, while 10.0 has the wrong type although it is whole.
  const Case cases[] = {
      {"set_file_preview", "{}",
       "invalid args `on` for command `set_file_preview`: command set_file_preview missing required key on"},
      {"delete_item", R"({"id": null})", "invalid args `id` for command `delete_item`: invalid type: null, expected a string"},
      {"delete_item", R"({})", "invalid args `id` for command `delete_item`: command delete_item missing required key id"},
      {"delete_item", R"({"id": 7})",
       "invalid args `id` for command `delete_item`: invalid type: integer `7`, expected a string"},
      {"vault_rows", R"({"query": "", "group": "", "favOnly": "true"})",
       "invalid args `favOnly` for command `vault_rows`: invalid type: string \"true\", expected a boolean"},
      {"search_files", R"({"query": "a", "cat": "all", "matchPath": false, "limit": -1})",
       "invalid args `limit` for command `search_files`: invalid value: integer `-1`, expected u32"},
      {"search_files", R"({"query": "a", "cat": "all", "matchPath": false, "limit": 4294967296})",
       "invalid args `limit` for command `search_files`: invalid value: integer `4294967296`, expected u32"},
      {"search_files", R"({"query": "a", "cat": "all", "matchPath": false, "limit": 10.0})",
       "invalid args `limit` for command `search_files`: invalid type: floating point `10.0`, expected u32"},
      // The first failing parameter ends the call: `query` before `cat`.
      {"search_files", R"({"cat": 1})",
       "invalid args `query` for command `search_files`: command search_files missing required key query"},
      {"note_resize", R"({"w": "300", "h": 1})",
       "invalid args `w` for command `note_resize`: invalid type: string \"300\", expected f64"},
      {"set_hotkey", R"({"slot": "notes", "chord": "Alt+N"})",
       "invalid args `slot` for command `set_hotkey`: unknown variant `notes`, expected one of `search`, `clip`"},
      {"set_hotkey", R"({"slot": 1, "chord": "Alt+N"})",
       "invalid args `slot` for command `set_hotkey`: invalid type: integer `1`, expected one of `search`, `clip`"},
      {"save_item", R"({"item": {"id": "1"}})", "invalid args `item` for command `save_item`: missing field `name`"},
      {"save_item", R"({"item": null})",
       "invalid args `item` for command `save_item`: invalid type: expected struct Item"},
      // A payload that is not an object has no members.
      {"delete_item", R"([1, 2])", "invalid args `id` for command `delete_item`: command delete_item missing required key id"},
      {"delete_item", R"(not json)", "invalid args `id` for command `delete_item`: command delete_item missing required key id"},
  };
  for (const auto& c : cases) {
    CallRecorder rec;
    ASSERT_TRUE(app->invoke(rec.call(c.name, c.payload))) << c.name;
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u) << c.name << " " << c.payload;
    EXPECT_FALSE(a[0].ok) << c.payload;
    EXPECT_EQ(a[0].json, rejected(c.text)) << c.payload;
  }
  EXPECT_EQ(seen.count(), 0u) << "no handler ran for a bad argument";
}

TEST_F(DispatcherTest, AcceptedValues) {
  auto a = sync("note_resize", R"({"w": 300, "h": 200.5})", "note_1");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"h":200.5,"w":300.0})");

  auto b = async("search_files", R"({"query": "a", "cat": "all", "matchPath": true})");
  EXPECT_EQ(b.json, R"("no limit")");
  auto c = async("search_files", R"({"query": "a", "cat": "all", "matchPath": true, "limit": 4294967295})");
  EXPECT_EQ(c.json, "4294967295");

  // Extra members, including ones named like the special parameters, change nothing.
  auto d = async("delete_item", R"({"id": "1", "foo": 2, "app": 5, "st": {}, "window": "x"})");
  // This row has a special parameter app, yet the 5 sent under that name neither fills it nor
  // fails the call.
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(seen.calls.back(), "delete_item:1");

  // The last of a repeated key counts.
  auto e = async("delete_item", R"({"id": "1", "id": "2"})");
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(seen.calls.back(), "delete_item:2");

  auto f = sync("set_hotkey", R"({"slot": "clip", "chord": "Alt+V"})");
  EXPECT_EQ(f.json, R"("clip")");

  auto g = async("save_item", R"({"item": {"name": "A"}})");
  EXPECT_TRUE(g.ok);
  EXPECT_EQ(seen.calls.back(), "save_item:A");
}

// A row without payload arguments is answered whatever the payload holds, so text that is not JSON
// and raw bytes do as well as an object.
TEST_F(DispatcherTest, CommandWithoutArgumentsIgnoresPayload) {
  for (const char* payload : {"{}", "null", "[1]", "garbage{", R"({"x": 1})"}) {
    auto a = sync("list_screens", payload);
    EXPECT_TRUE(a.ok) << payload;
    EXPECT_EQ(a.json, R"([{"index":0}])");
  }
  CallRecorder rec;
  auto call = rec.call("list_screens", "\x01\x02\xff");
  call.is_bytes = true;
  ASSERT_TRUE(app->invoke(std::move(call)));
  ASSERT_EQ(rec.answers().size(), 1u);
  EXPECT_TRUE(rec.answers()[0].ok);
}

// Raw bytes sent to a row that needs a key are refused with a text of their own, unlike a text
// payload that is not JSON, which counts as having no members.
TEST_F(DispatcherTest, BytesPayloadForArguments) {
  CallRecorder rec;
  auto call = rec.call("set_file_preview", "raw");
  call.is_bytes = true;
  ASSERT_TRUE(app->invoke(std::move(call)));
  ASSERT_EQ(rec.answers().size(), 1u);
  EXPECT_EQ(rec.answers()[0].json,
            rejected("invalid args `on` for command `set_file_preview`: command set_file_preview expected a value "
                     "for key on but the IPC call used a bytes payload"));
}

TEST_F(DispatcherTest, BytesArgumentGoesStraightIntoABuffer) {
  std::string all = "[";
  // The comma goes before each number but the first, giving [255,254, and so on down to 0]. Every
  // byte value occurs once, in an order that differs from its index.
  for (int i = 0; i < 256; ++i) all += (i ? "," : "") + std::to_string(255 - i);
  all += "]";
  json want = json::array();
  for (int i = 0; i < 256; ++i) want.push_back(255 - i);
  // The other arguments parse as before, whatever their place, with white
  // space anywhere the JSON grammar allows it.
  for (std::string payload : {R"({"book":"a/b","ext":"png","bytes":)" + all + "}",
                              R"( { "bytes" : )" + all + R"( , "ext":"p\"ng", "book":"a/b"} )"}) {
    // The second payload puts bytes first, adds spaces and has an escaped quote in ext, so a scan
    // that took that quote for the end of the string would go wrong.
    auto a = async("save_asset", payload);
    ASSERT_TRUE(a.ok) << a.json;
    auto got = json::parse(a.json);
    EXPECT_EQ(got["bytes"], want);
    EXPECT_EQ(got["book"], "a/b");
  }
  auto empty = async("save_asset", R"({"book":"","ext":"png","bytes":[ ]})");
  EXPECT_EQ(json::parse(empty.json)["bytes"], json::array());
  // A key given twice keeps its last value, as in the ordinary reader.
  auto twice = async("save_asset", R"({"book":"","ext":"png","bytes":[1],"bytes":[2,3]})");
  EXPECT_EQ(json::parse(twice.json)["bytes"], json::array({2, 3}));
}

TEST_F(DispatcherTest, BytesArgumentRejectsWhatIsNotAByteWithTheArgumentText) {
  struct Case {
    std::string bytes, detail;
  } cases[] = {
      {"[0,256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {R"([1,"2"])", R"(invalid type: string "2", expected u8)"},
      {"[1,null]", "invalid type: null, expected u8"},
      {"\"x\"", R"(invalid type: string "x", expected a sequence)"},
  };
  // A bad element is reported by its own value, so [0,256] names 256 and not the list, while a
  // value that is no array gets the text that asks for a sequence.
  for (const auto& c : cases) {
    auto a = async("save_asset", R"({"book":"","ext":"png","bytes":)" + c.bytes + "}");
    EXPECT_FALSE(a.ok) << c.bytes;
    EXPECT_EQ(a.json, rejected("invalid args `bytes` for command `save_asset`: " + c.detail)) << c.bytes;
  }
  auto missing = async("save_asset", R"({"book":"","ext":"png"})");
  EXPECT_FALSE(missing.ok);
  auto bad_other = async("save_asset", R"({"book":1,"ext":"png","bytes":[1]})");
  EXPECT_EQ(bad_other.json, rejected("invalid args `book` for command `save_asset`: invalid type: integer `1`, "
                                     "expected a string"));
}

TEST_F(DispatcherTest, WindowParameterNeedsAWindow) {
  // The empty window label stands for a call that comes from no window. Good arguments do not save
  // it, and the handler must not run.
  auto a = sync("note_resize", R"({"w": 300, "h": 200})", "");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, rejected(not_a_window_text("note_resize")));
  EXPECT_EQ(seen.count(), 0u);
  auto b = sync("note_resize", R"({"w": 300, "h": 200})", "note_7");
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(seen.calls.back(), "note_resize:note_7");
}

TEST_F(DispatcherTest, ResultsAndHandlerErrors) {
  EXPECT_EQ(sync("search_context", "{}").json, "null");
  EXPECT_EQ(sync("get_settings_view", "{}").json, R"("phone")");
  auto e = sync("vault_lock", "{}");
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.json, R"("已锁定")");
}

TEST_F(DispatcherTest, AsyncArgumentErrorArrivesAfterInvokeReturned) {
  // Hold both workers so the task cannot run until invoke has returned. The
  // gates are shared with the tasks: a worker may still be leaving its wait
  // when the test body ends.
  auto hold = std::make_shared<tavix::testing::Gate>(1);
  auto started = std::make_shared<tavix::testing::Gate>(2);
  for (int i = 0; i < 2; ++i)
    app->runtime().spawn([hold, started] {
      started->count_down();
      hold->wait();
    });
  // Without this wait a worker might still be free, take the save_item call and answer it before
  // the check that no answer has come yet.
  started->wait();
  CallRecorder rec;
  EXPECT_TRUE(app->invoke(rec.call("save_item", "{}")));
  // The payload lacks item, yet invoke itself does not deliver the refusal: for an async row,
  // argument errors come from a worker too.
  EXPECT_TRUE(rec.answers().empty());
  hold->count_down();
  auto a = rec.wait_for(1);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].json, rejected("invalid args `item` for command `save_item`: command save_item missing required key item"));
}

// ---- answered exactly once ----------------------------------------------------

TEST(ReplyTest, FirstAnswerWinsAndDroppedRepliesAnswer) {
  CallRecorder rec;
  {
    // Copies of a Reply share one answered state. The first resolve sends 1; the reject through
    // the copy and the second resolve then do nothing, and answered() is true on the copy although
    // r gave the answer.
    Reply r("x", rec.call("x").respond);
    Reply copy = r;
    r.resolve(json(1));
    copy.reject("late");
    r.resolve(json(2));
    EXPECT_TRUE(copy.answered());
  }
  auto a = rec.answers();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_TRUE(a[0].ok);
  EXPECT_EQ(a[0].json, "1");

  CallRecorder dropped;
  { Reply r("open_vault", dropped.call("open_vault").respond); }
  // The Reply above went out of scope unanswered, and the end of its last copy sends this refusal,
  // so the caller is not left waiting.
  ASSERT_EQ(dropped.answers().size(), 1u);
  EXPECT_FALSE(dropped.answers()[0].ok);
  EXPECT_EQ(dropped.answers()[0].json, json("command open_vault ended without an answer").dump());
}

TEST(ReplyTest, InvalidUtf8StillAnswersValidJson) {
  CallRecorder rec;
  Reply r("x", rec.call("x").respond);
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // A strict nlohmann dump throws on the lone 0xFF byte, so the reply has to write it some other
  // way.
  r.resolve(json(std::string("a\xff" "b")));
  ASSERT_EQ(rec.answers().size(), 1u);
  EXPECT_TRUE(json::accept(rec.answers()[0].json));
}

TEST(AnsweredOnceTest, EveryPathAnswersOnce) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir_;
  std::atomic<int> deferred_runs{0};
  tavix::app::ProgramOptions o;
  o.runtime.workers = 1;
  o.install = [&](Wiring& w) {
    CommandTable& t = w.commands;
    t.add(sync_command("throws", {}, [](const CallContext&, const Args&) -> Result<json> {
      return json::parse("{");  // escapes as an exception
    }));
    // The Reply is dropped when this handler returns, which is what sends the "ended without an
    // answer" text.
    t.add(deferred_async_command("forgets", {}, [&](CallContext, Args, Reply) { ++deferred_runs; }));
    t.add(deferred_async_command("twice", {}, [](CallContext, Args, Reply r) {
      r.resolve(json(1));
      r.resolve(json(2));
    }));
    t.add(deferred_async_command("later", {app_param()}, [](CallContext c, Args, Reply r) {
      // The callback holds its own copy of r, so the reply stays open after the handler has
      // returned. Without that copy it would be answered as dropped before 42 is ready.
      c.app.runtime->run_blocking<int>([] { return 42; }, [r](int v) { r.resolve(json(v)); });
    }));
    t.add(async_command("async_throws", {}, [](const CallContext&, const Args&) -> Result<json> {
      return json::parse("[");
    }));
  };
  auto app = tavix::testing::rows_program(shell, dir_, std::move(o));
  struct Expect {
    const char* name;
    bool ok;
    std::string json;
  };
  const Expect expects[] = {
      {"forgets", false, json("command forgets ended without an answer").dump()},
      {"twice", true, "1"},
      {"later", true, "42"},
  };
  for (const auto& e : expects) {
    CallRecorder rec;
    ASSERT_TRUE(app->invoke(rec.call(e.name)));
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u) << e.name;
    EXPECT_EQ(a[0].ok, e.ok) << e.name;
    EXPECT_EQ(a[0].json, e.json) << e.name;
  }
  // The test does not fix the text for an escaped exception; what counts is that there is one
  // answer and that it is a failure.
  for (const char* name : {"throws", "async_throws"}) {
    CallRecorder rec;
    ASSERT_TRUE(app->invoke(rec.call(name)));
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u) << name;
    EXPECT_FALSE(a[0].ok);
  }
  // A call made while the runtime is stopping is still answered once.
  CallRecorder late;
  tavix::testing::Gate hold(1);
  app->runtime().spawn([&] { hold.wait(); });
  ASSERT_TRUE(app->invoke(late.call("later")));
  // The gate opens before app.reset() so that the waiting task can finish. The answers are then
  // read without a wait: once the program is gone the call must have its answer, be it 42 or a
  // refusal.
  hold.count_down();
  app.reset();
  auto a = late.answers();
  ASSERT_EQ(a.size(), 1u);
}

TEST(ConvertArgTest, NumberRanges) {
  struct Case {
    ArgType type;
    const char* value;
    bool ok;
  };
  // json::parse settles the kind of number before convert_arg sees it. 9223372036854775808 still
  // fits an unsigned 64-bit integer, so it reaches the I64 check as an integer and fails by range,
  // while 18446744073709551616 does not fit and arrives as a double. Number takes integers as
  // well, but the integer types refuse 1.5 and 2.0, and the text "3" is not turned into a number.
  const Case cases[] = {
      {ArgType::U32, "0", true},           {ArgType::U32, "4294967295", true},
      {ArgType::U32, "4294967296", false}, {ArgType::U32, "-1", false},
      {ArgType::U32, "1.5", false},        {ArgType::U32, "true", false},
      {ArgType::U64, "18446744073709551615", true}, {ArgType::U64, "-1", false},
      {ArgType::U64, "18446744073709551616", false},  // read as a float
      {ArgType::I64, "-9223372036854775808", true},   {ArgType::I64, "9223372036854775807", true},
      {ArgType::I64, "9223372036854775808", false},   {ArgType::I64, "2.0", false},
      {ArgType::Number, "3", true},        {ArgType::Number, "-2.5e3", true},
      {ArgType::Number, "\"3\"", false},   {ArgType::Bool, "false", true},
      {ArgType::Bool, "0", false},         {ArgType::TextList, R"(["a","b"])", true},
      {ArgType::TextList, R"(["a",1])", false}, {ArgType::TextList, R"("a")", false},
      {ArgType::ByteList, "[0,255]", true}, {ArgType::ByteList, "[256]", false},
      {ArgType::ByteList, "[-1]", false},   {ArgType::ByteList, "[1.0]", false},
      {ArgType::Text, "\"\"", true},        {ArgType::Text, "{}", false},
  };
  for (const auto& c : cases) {
    auto r = convert_arg(json::parse(c.value), arg("k", c.type));
    EXPECT_EQ(r.ok(), c.ok) << c.value << (r.ok() ? "" : " -> " + r.error());
  }
  // Inside a list the error speaks of the bad element and the type it should have; a value that is
  // no list at all is described as a whole, like the map below.
  EXPECT_EQ(convert_arg(json::parse("[1]"), arg("k", ArgType::TextList)).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(convert_arg(json::parse("{}"), arg("k", ArgType::ByteList)).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(convert_arg(json::parse("[300]"), arg("k", ArgType::ByteList)).error(),
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(convert_arg(json::parse("false"), arg("k", ArgType::Text)).error(),
            "invalid type: boolean `false`, expected a string");
}

}  // namespace
}  // namespace tavix::kernel

namespace tavix::kernel {
namespace {

TEST(ReplyJsonText, RecordTextKeepsItsMemberOrder) {
  std::vector<std::pair<bool, std::string>> got;
  Reply r("get_prefs", [&](bool ok, std::string j) { got.emplace_back(ok, std::move(j)); });
  // json_text carries finished JSON text inside a json value, and the reply sends that text
  // unchanged. Parsed into a nlohmann object, the keys would be sorted, with agentEnabled before
  // iconSize.
  r.resolve(json_text(R"({"iconSize":34,"theme":"system","agentEnabled":true})"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].first);
  EXPECT_EQ(got[0].second, R"({"iconSize":34,"theme":"system","agentEnabled":true})");

  // Plain values are still written compactly in byte order, and a binary
  // value of another subtype is not taken for text.
  EXPECT_FALSE(as_json_text(nlohmann::json{{"b", 1}, {"a", 2}}).has_value());
  // The subtype, here 1, is what sets this value apart, so as_json_text has to look at it and not
  // just at the value being binary.
  nlohmann::json other = nlohmann::json::binary({1, 2}, 1);
  EXPECT_FALSE(as_json_text(other).has_value());
}

}  // namespace
}  // namespace tavix::kernel

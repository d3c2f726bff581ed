// Commands that carry secrets, through the program's own dispatcher: their
// payload, the parsed argument tree and the arguments leave no copy of a
// secret in freed memory, and an answer resolved with resolve_secret (from
// a pool thread too) reaches the page's secret path without one.
//
// Freed memory is watched by this test program's operator delete: while a
// probe is armed, every block given back to the heap is searched for the
// probe's text before it goes. The dispatcher and its readers allocate
// through operator new (std::allocator), so each copy they drop unwiped is
// seen; the same payload through an ordinary row shows that the probe sees.
#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "kernel/secret_payload.h"
#include "platform/fake_shell.h"
#include "platform/runtime.h"
#include "support/call_recorder.h"
#include "support/test_program.h"

namespace {

std::atomic<const char*> g_probe{nullptr};
std::atomic<std::size_t> g_probe_len{0};
std::atomic<int> g_probe_hits{0};

void probe_block(void* p) noexcept {
  const char* text = g_probe.load(std::memory_order_acquire);
  if (!text || !p) return;
  std::size_t n = g_probe_len.load(std::memory_order_relaxed);
  std::size_t size = malloc_usable_size(p);
  if (size >= n && memmem(p, size, text, n) != nullptr) g_probe_hits.fetch_add(1);
}

void* allocate(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  probe_block(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  probe_block(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  probe_block(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  probe_block(p);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  probe_block(p);
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  probe_block(p);
  std::free(p);
}

namespace tavix::kernel {
namespace {

using nlohmann::json;
using tavix::testing::CallRecorder;

// Counts the freed blocks that still hold `text` while it lives.
class FreedProbe {
 public:
  explicit FreedProbe(const char* text) {
    g_probe_hits = 0;
    g_probe_len = std::strlen(text);
    g_probe.store(text, std::memory_order_release);
  }
  ~FreedProbe() { g_probe.store(nullptr, std::memory_order_release); }
  int hits() const { return g_probe_hits.load(); }
};

// A secret record as the vault's entry reader makes one: the texts it keeps
// are wiped when it goes.
struct SecretRecord {
  SecretString password;
  SecretRecord() = default;
  SecretRecord(const SecretRecord&) = default;
  SecretRecord(SecretRecord&&) noexcept = default;
  ~SecretRecord() { wipe(password); }
};

Result<std::any> read_secret_record(const json& v) {
  if (!v.is_object() || !v.contains("password") || !v["password"].is_string())
    return err("invalid type: expected struct SecretRecord");
  SecretRecord r;
  r.password = secret(v["password"].get_ref<const std::string&>());
  return std::any(std::move(r));
}

// What the handlers saw, compared after the call.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  SecretString text;
  int calls = 0;
  void put(std::string_view s) {
    std::lock_guard lk(mu);
    text.assign(s.data(), s.size());
    ++calls;
    cv.notify_all();
  }
  ~Seen() { wipe(text); }
};

void rows(CommandTable& t, Seen& seen) {
  t.add(sync_command("secret_sync", {secret_arg("password")}, [&seen](const CallContext&, const Args& a) -> Result<json> {
    seen.put(view(a.at<SecretString>("password")));
    return json(nullptr);
  }));
  t.add(async_command("secret_async", {app_param(), secret_arg("old"), secret_arg("new")},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.put(view(a.at<SecretString>("new")));
                        return json(a.at<SecretString>("old").size());
                      }));
  t.add(async_command("secret_record", {app_param(), secret_record_arg("entry", read_secret_record)},
                      [&seen](const CallContext&, const Args& a) -> Result<json> {
                        seen.put(view(std::any_cast<SecretRecord>(&a.at<std::any>("entry"))->password));
                        return json("saved");
                      }));
  t.add(sync_command("plain_sync", {arg("password", ArgType::Text)},
                     [&seen](const CallContext&, const Args& a) -> Result<json> {
                       seen.put(a.at<std::string>("password"));
                       return json(nullptr);
                     }));
  // Answers a secret from the blocking pool, as a list built off the main
  // thread does.
  t.add(deferred_async_command("secret_answer", {app_param(), arg("id", ArgType::Text)},
                               [](CallContext c, Args a, Reply reply) {
                                 std::string id = a.at<std::string>("id");
                                 (void)c.app.runtime->spawn_blocking([reply, id] {
                                   SecretString out = "{\"password\":\"";
                                   out += id;
                                   out += "-answer-secret\"}";
                                   reply.resolve_secret(std::move(out));
                                 });
                               }));
}

// A character as a JSON \u escape.
std::string escaped(char c) {
  char out[8];
  std::snprintf(out, sizeof out, "\\u%04x", static_cast<unsigned char>(c));
  return out;
}

class SecretRowsTest : public ::testing::Test {
 protected:
  SecretRowsTest() {
    tavix::app::ProgramOptions o;
    o.install = [this](Wiring& w) { rows(w.commands, seen); };
    o.runtime.workers = 2;
    app = tavix::testing::rows_program(shell, dir, std::move(o));
  }

  // Calls name with payload and waits for its answer and (on success) the
  // handler's record of it.
  CallRecorder::Answer call(const std::string& name, std::string payload, int handled_before) {
    CallRecorder rec;
    EXPECT_TRUE(app->invoke(rec.call(name, std::move(payload))));
    auto a = rec.wait_for(1);
    if (!a.empty() && a[0].ok) {
      std::unique_lock lk(seen.mu);
      seen.cv.wait_for(lk, std::chrono::seconds(10), [&] { return seen.calls > handled_before; });
    }
    return a.empty() ? CallRecorder::Answer{false, "<none>"} : a[0];
  }

  Seen seen;
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  std::unique_ptr<tavix::app::Program> app;
};

TEST_F(SecretRowsTest, PayloadTreeAndArgumentsLeaveNoCopyInFreedMemory) {
  // A long secret lives in heap buffers of its own; a short one inside the
  // objects that hold it (strings' inline bytes).
  for (const char* secret_text : {"Long-secret-of-the-vault-7Qx", "Sh0rt#9k"}) {
    std::string s = secret_text;
    struct Case {
      std::string name;
      std::string payload;
      std::string answer;
    };
    const Case cases[] = {
        {"secret_sync", R"({"password":")" + s + R"("})", "null"},
        {"secret_async", R"({"old":")" + s + R"(","new":")" + s + R"(","old":")" + s + R"("})",
         std::to_string(s.size())},
        {"secret_record", R"({"entry":{"title":"t","password":")" + s + R"(","tags":[")" + s + R"("]}})",
         R"("saved")"},
        // Escaped in the text: the reader's unescaped copy is the secret.
        {"secret_sync", R"({"password":")" + s.substr(0, 2) + escaped(s[2]) + s.substr(3) + R"("})", "null"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " " + c.payload);
      int before = seen.calls;
      std::string payload = c.payload;
      CallRecorder::Answer a;
      int hits = 0;
      {
        FreedProbe probe(secret_text);
        a = call(c.name, std::move(payload), before);
        hits = probe.hits();
      }
      EXPECT_TRUE(a.ok) << a.json;
      EXPECT_EQ(a.json, c.answer);
      {
        std::lock_guard lk(seen.mu);
        EXPECT_EQ(view(seen.text), s);
      }
      EXPECT_EQ(hits, 0) << "freed blocks still holding the secret";
    }
  }
}

TEST_F(SecretRowsTest, TheProbeSeesTheCopiesOfAnOrdinaryRow) {
  const char* text = "Long-secret-of-the-vault-7Qx";
  int hits = 0;
  {
    FreedProbe probe(text);
    auto a = call("plain_sync", std::string(R"({"password":")") + text + R"("})", seen.calls);
    EXPECT_TRUE(a.ok) << a.json;
    hits = probe.hits();
  }
  EXPECT_GT(hits, 0);
}

TEST_F(SecretRowsTest, RefusedPayloadsOfSecretRowsAreWipedAndWordedAsForAnyRow) {
  const char* text = "Long-secret-of-the-vault-7Qx";
  std::string s = text;
  std::string deep(200, '[');
  const struct {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"password":1})", "invalid args `password` for command `secret_sync`: invalid type: integer `1`, expected a string"},
      {R"({"pass":")" + s + R"("})", "invalid args `password` for command `secret_sync`: command secret_sync missing required key password"},
      // Unreadable text is an argument object without members.
      {R"({"password":")" + s + R"(")", "invalid args `password` for command `secret_sync`: command secret_sync missing required key password"},
      {R"({"password":")" + s + "\x01\"}", "invalid args `password` for command `secret_sync`: command secret_sync missing required key password"},
      {R"({"password":")" + s + R"("} x)", "invalid args `password` for command `secret_sync`: command secret_sync missing required key password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    int hits = 0;
    CallRecorder::Answer a;
    {
      FreedProbe probe(text);
      a = call("secret_sync", c.payload, seen.calls);
      hits = probe.hits();
    }
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json(c.error).dump());
    EXPECT_EQ(hits, 0);
    // The ordinary row words the same payload the same way.
    std::string plain_error = c.error;
    for (auto at = plain_error.find("secret_sync"); at != std::string::npos; at = plain_error.find("secret_sync"))
      plain_error.replace(at, 11, "plain_sync");
    EXPECT_EQ(call("plain_sync", c.payload, seen.calls).json, json(plain_error).dump());
  }
  // Nested past the limit: refused with the reader's words, like every row.
  auto a = call("secret_sync", R"({"password":)" + deep + "}", seen.calls);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("recursion limit exceeded"), std::string::npos) << a.json;
}

TEST_F(SecretRowsTest, SecretAnswerFromAPoolThreadTakesTheSecretPath) {
  const char* text = "pool-call-answer-secret";
  CallRecorder rec;
  platform::CommandCall call = rec.call("secret_answer", R"({"id":"pool-call"})");
  struct Got {
    std::mutex mu;
    std::condition_variable cv;
    SecretString json;
    bool secret = false;
  };
  auto got = std::make_shared<Got>();
  call.respond_secret = [got](SecretString json) {
    std::lock_guard lk(got->mu);
    got->json = std::move(json);
    got->secret = true;
    got->cv.notify_all();
  };
  int hits = 0;
  {
    FreedProbe probe(text);
    ASSERT_TRUE(app->invoke(std::move(call)));
    std::unique_lock lk(got->mu);
    got->cv.wait_for(lk, std::chrono::seconds(10), [&] { return got->secret; });
    EXPECT_EQ(view(got->json), R"({"password":"pool-call-answer-secret"})");
    wipe(got->json);
    lk.unlock();
    hits = probe.hits();
  }
  EXPECT_TRUE(got->secret);
  EXPECT_TRUE(rec.answers().empty()) << "a secret answer went through the plain path";
  EXPECT_EQ(hits, 0);
}

// The secret reader reads what the ordinary reader reads, value for value,
// and refuses what it refuses.
TEST(SecretPayloadTest, ReadsAsTheOrdinaryReaderDoes) {
  const char* texts[] = {
      R"({})", R"([])", R"("")", R"(null)", R"(true)", R"( {"a" : [1, -2, 3.5, 1e3, -0, 0.0]} )",
      R"({"a":1,"a":"last"})", R"({"k":{"k":{"k":["x",{"y":null}]}}})",
      R"({"s":"\"\\\/\b\f\n\r\t\u00e9\u4e2d\ud83d\ude00\u0000end"})", "{\"s\":\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\"}",
      R"({"n":18446744073709551615,"m":18446744073709551616,"i":-9223372036854775808,"j":-9223372036854775809})",
      R"({"e":2E+2,"f":-1.25e-3})", R"({"big":1e400})", R"({"neg":-1e400})", R"({"tiny":1e-400})",
      // Refused by both.
      "", " ", R"({"a":1,})", R"([1,])", R"({"a":01})", R"({"a":1.})", R"({"a":-})", R"({"a":.5})",
      R"({"a":"\ud800"})", R"({"a":"\udc00x"})", R"({"a":"\x"})", R"({"a":"\u12"})", "{\"a\":\"\x01\"}",
      "{\"a\":\"\xc3\"}", "{\"a\":\"\xed\xa0\x80\"}", "\xEF\xBB\xBF{}", R"({"a":1} 2)", R"({"a" 1})", R"({a:1})",
      R"({"a":tru})", R"({"a":nul})", R"(["a")", R"({"a":"b)", R"({"a":"b\)",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    auto ordinary = tavix::json::parse_generic(t);
    json mine;
    bool ok = parse_secret_payload(t, mine);
    ASSERT_EQ(ok, ordinary.ok()) << (ordinary.ok() ? std::string("accepted by the ordinary reader") : ordinary.error());
    if (!ok) {
      EXPECT_TRUE(mine.is_null());
      continue;
    }
    EXPECT_EQ(mine, ordinary.value());
    EXPECT_EQ(mine.dump(), ordinary.value().dump());
  }
  for (int depth : {126, 127, 128, 1000}) {
    SCOPED_TRACE(depth);
    std::string t = std::string(depth, '[') + std::string(depth, ']');
    json mine;
    EXPECT_EQ(parse_secret_payload(t, mine), tavix::json::parse_generic(t).ok());
  }
}

TEST(SecretPayloadTest, WipingLeavesNoStringOfTheTreeInFreedMemory) {
  const char* text = "a-member-value-that-is-secret";
  json tree;
  ASSERT_TRUE(parse_secret_payload(R"({"list":["a-member-value-that-is-secret"],"a-member-value-that-is-secret":{"x":"a-member-value-that-is-secret"}})", tree));
  int hits = 0;
  {
    FreedProbe probe(text);
    wipe_json_strings(tree);
    json gone = std::move(tree);
    gone = nullptr;
    hits = probe.hits();
  }
  EXPECT_TRUE(tree.is_null());
  EXPECT_EQ(hits, 0);
}

}  // namespace
}  // namespace tavix::kernel

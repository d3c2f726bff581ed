/*
 * Tests the path from a submitted search to its answer: turning engine rows into hits, and the
 * bridge that queues jobs from several threads for one engine thread. A scripted engine stands in
 * for the real one and can be held inside a query, which keeps later jobs queued while a test
 * arranges them. A clock that counts looks per thread tells when a job is in the queue, so the
 * order of arrival does not depend on timing. Tests hold a query, queue others, move the clock or
 * let go, and then compare answers and the order of queries run.
 */
#include "filesearch/bridge.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "filesearch/scripted_engine.h"
#include "i18n/i18n.h"
#include "support/fake_clock.h"

namespace tavix::filesearch {
namespace {
using namespace std::chrono_literals;

// 100 ns units since 1601 for seconds since 1970.
std::uint64_t filetime(std::int64_t unix_seconds) {
  // 11,644,473,600 seconds lie between the two epochs, and a second has 10,000,000 units. For 100
  // this gives 116,444,737,000,000,000. Dates before 1970 still come out positive.
  return static_cast<std::uint64_t>((unix_seconds + 11644473600LL) * 10000000LL);
}

TEST(EngineQuery, RowsBecomeHitsInTheEnginesOrder) {
  std::vector<ScriptedRow> rows = {
      {"", "/srv", 10, filetime(100), false},                  // no name: left out, still counted
      {std::nullopt, std::nullopt, 0, 0, false},               // no texts at all
      {"/", "", 4096, 0, true},                                // the root itself
      {"etc", "/", 4096, filetime(1700000000), true},          // a folder with a size, in the root
      {"Holiday Photo.JPG", "/home/u/pics", 2048, filetime(1700000000), false},
      {"old.txt", "/home/u", -5, filetime(-86400), false},     // before 1970, a negative size
      {".bashrc", "/home/u", 7, 0, false},                     // a dot first: no extension; no date
  };
  // The script reports a total of 1234 for seven rows. The total is passed on unchanged, and
  // truncated is set because far fewer were read.
  ScriptedEngine engine([&](const std::string&, bool) { return ScriptedAnswer{true, 0, rows, 1234u}; });
  auto r = engine_query(engine, "q", 200, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total, 1234u);
  EXPECT_TRUE(r->truncated);
  // The two rows without a name are missing here. Folder sizes and the negative size become 0, and
  // a missing date becomes 0. The folder in the root must get the path /etc, with one slash.
  std::vector<FileHit> want = {
      {"/", "", "/", "", "other", 0, 0, true, false},
      {"etc", "/", "/etc", "", "other", 0, 1700000000, true, false},
      {"Holiday Photo.JPG", "/home/u/pics", "/home/u/pics/Holiday Photo.JPG", "jpg", "image", 2048, 1700000000, false, false},
      {"old.txt", "/home/u", "/home/u/old.txt", "txt", "text", 0, -86400, false, false},
      {".bashrc", "/home/u", "/home/u/.bashrc", "", "other", 7, 0, false, false},
  };
  EXPECT_EQ(r->hits, want);

  auto rec = engine.record();
  // Has to stop the test when it fails, since the next check steps eleven entries into the record.
  ASSERT_GE(rec.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(rec.begin(), rec.begin() + 11),
            (std::vector<std::string>{"set_search q", "set_max 200", "set_request_flags 87", "set_sort 3",
                                      "set_match_path 1", "query 1", "name 0", "path 0", "folder 0", "size 0",
                                      "date 0"}));
}

TEST(EngineQuery, AtMostTheLimitIsReadAndAllReadIsNotTruncated) {
  std::vector<ScriptedRow> rows(5, ScriptedRow{"a.md", "/x", 1, 0, false});
  // The script gives no total of its own here, and the result reports the row count, 5, whatever
  // the limit.
  ScriptedEngine engine([&](const std::string&, bool) { return ScriptedAnswer{true, 0, rows, {}}; });
  auto two = engine_query(engine, "a", 2, false);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->hits.size(), 2u);
  EXPECT_EQ(two->total, 5u);
  EXPECT_TRUE(two->truncated);
  auto all = engine_query(engine, "a", 200, false);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->hits.size(), 5u);
  EXPECT_FALSE(all->truncated);
}

// A clock that says which threads have looked at it: a submitter looks once
// when it submits and again when it starts waiting, after its job is queued.
class WatchedClock : public testing::FakeClock {
 public:
  time_point now() override {
    {
      std::lock_guard lk(mu_);
      ++looks_[std::this_thread::get_id()];
    }
    cv_.notify_all();
    // Called after the lock is released, so mu_ is not held while the base clock does its work.
    return FakeClock::now();
  }
  void wait_queued(std::thread::id who) {
    std::unique_lock lk(mu_);
    // Looks add up over a thread's lifetime, so this is right only for a thread that submits once,
    // as each asker does.
    ASSERT_TRUE(cv_.wait_for(lk, 10s, [&] { return looks_[who] >= 2; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::thread::id, int> looks_;
};

// A script whose queries for words starting with "hold" wait until let go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, bool> open;
  std::map<std::string, bool> entered;
  std::vector<std::string> ran;

  ScriptedEngine::Script script() {
    return [this](const std::string& q, bool) {
      std::unique_lock lk(mu);
      // Recorded before any waiting, so the list shows the order in which queries started,
      // including those still held.
      ran.push_back(q);
      entered[q] = true;
      cv.notify_all();
      // Waiting gives up the mutex, so let_go and ran_queries can be called while a query is held.
      // A query let go beforehand passes straight through.
      if (q.rfind("hold", 0) == 0) cv.wait(lk, [&] { return open[q]; });
      return ScriptedAnswer{true, 0, {ScriptedRow{q + ".txt", "/d", 1, 0, false}}, {}};
    };
  }
  void wait_entered(const std::string& q) {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return entered[q]; })) << q;
  }
  void let_go(const std::string& q) {
    {
      std::lock_guard lk(mu);
      open[q] = true;
    }
    cv.notify_all();
  }
  std::vector<std::string> ran_queries() {
    std::lock_guard lk(mu);
    return ran;
  }
};

struct Asker {
  std::thread thread;
  std::future<Result<FileSearchResult>> answer;
};

Asker ask(SearchBridge& b, std::string q, Requester who, bool english = false) {
  // Shared with the thread, which keeps the promise alive after this function returns.
  auto p = std::make_shared<std::promise<Result<FileSearchResult>>>();
  Asker a;
  a.answer = p->get_future();
  a.thread = std::thread([&b, q = std::move(q), who, english, p] {
    // Set on the new thread before submitting, so the language belongs to this asker alone.
    LANG_OVERRIDE = english ? LangOverride::English : LangOverride::Chinese;
    p->set_value(b.submit(q, 200, false, who));
  });
  return a;
}

std::string text_of(std::future<Result<FileSearchResult>>& f) {
  // Takes the result out of the future, so it can be called only once for each answer.
  auto r = f.get();
  return r.ok() ? "hits:" + (r->hits.empty() ? std::string() : r->hits[0].name) : r.error();
}

bool ready(std::future<Result<FileSearchResult>>& f) { return f.wait_for(0s) == std::future_status::ready; }

// The clock and the gate come before the bridge, so they outlive it; its engine and its waits use
// them. TearDown ends the askers before any member is destroyed.
class BridgeTest : public ::testing::Test {
 protected:
  WatchedClock clock;
  Gate gate;
  SearchBridge bridge{[this] { return std::make_unique<ScriptedEngine>(gate.script()); }, clock};
  std::vector<Asker> askers;

  Asker& start(std::string q, Requester who, bool english = false) {
    // Growing the vector would invalidate references returned earlier, so tests that keep them
    // reserve room first.
    askers.push_back(ask(bridge, std::move(q), who, english));
    return askers.back();
  }
  void queued(Asker& a) { clock.wait_queued(a.thread.get_id()); }
  void TearDown() override {
    // Held queries must be let go before the joins, because an asker may still wait for one and
    // the fake clock never times it out by itself. A test that holds a query under another name
    // has to add it here.
    for (const char* q : {"hold-a", "hold-b", "hold-c", "hold-d"}) gate.let_go(q);
    for (auto& a : askers) a.thread.join();
  }
};

TEST_F(BridgeTest, TheOlderOfTwoQueuedPanelJobsIsReplacedAtOnce) {
  askers.reserve(4);
  Asker& running = start("hold-a", Requester::Panel);
  gate.wait_entered("hold-a");
  Asker& older = start("b", Requester::Panel);
  // Without this wait the two submissions could arrive in either order, and the wrong one might be
  // replaced.
  queued(older);
  Asker& newer = start("hold-c", Requester::Panel);
  queued(newer);
  gate.let_go("hold-a");
  EXPECT_EQ(text_of(running.answer), "hits:hold-a.txt");
  // Answered while the newer job still runs.
  EXPECT_EQ(text_of(older.answer), "已被更新的输入取代");
  gate.wait_entered("hold-c");
  EXPECT_FALSE(ready(newer.answer));
  gate.let_go("hold-c");
  EXPECT_EQ(text_of(newer.answer), "hits:hold-c.txt");
  // The replaced job never reached the engine.
  EXPECT_EQ(gate.ran_queries(), (std::vector<std::string>{"hold-a", "hold-c"}));
}

TEST_F(BridgeTest, RequestersRunInFirstAppearanceOrderAReplacingPhoneJobKeepsItsPlace) {
  askers.reserve(5);
  Asker& running = start("hold-a", Requester::Panel);
  gate.wait_entered("hold-a");
  Asker& phone1 = start("p1", Requester::Phone);
  queued(phone1);
  Asker& panel = start("x", Requester::Panel);
  queued(panel);
  Asker& phone2 = start("p2", Requester::Phone);
  queued(phone2);
  gate.let_go("hold-a");
  EXPECT_EQ(text_of(running.answer), "hits:hold-a.txt");
  EXPECT_EQ(text_of(phone1.answer), "已被更新的输入取代");
  EXPECT_EQ(text_of(phone2.answer), "hits:p2.txt");
  EXPECT_EQ(text_of(panel.answer), "hits:x.txt");
  // p2 takes over the place p1 had in the queue, ahead of x, although it was submitted after x.
  EXPECT_EQ(gate.ran_queries(), (std::vector<std::string>{"hold-a", "p2", "x"}));
}

// Five seconds from the submission, queueing included; the engine's late
// answer goes nowhere and the thread serves the next job.
TEST_F(BridgeTest, FiveSecondsFromSubmissionThenTheLateAnswerIsDropped) {
  askers.reserve(3);
  Asker& running = start("hold-a", Requester::Panel);
  gate.wait_entered("hold-a");
  clock.sleep_for(3s);
  Asker& phone = start("hold-b", Requester::Phone, true);
  queued(phone);
  // The fake time is now 5 s. The first job was submitted at 0 s and has used up its limit; the
  // second, submitted at 3 s, has until 8 s.
  clock.sleep_for(2s);  // 5 s for the first, 2 s for the queued one
  EXPECT_EQ(text_of(running.answer), "Everything 查询超时");
  EXPECT_FALSE(ready(phone.answer));
  clock.sleep_for(3s);
  EXPECT_EQ(text_of(phone.answer), "The search took too long") << "in the asker's language";
  // Only now does the engine return for hold-a, whose asker already has the timeout. The next job
  // must get its own row and not this late one.
  gate.let_go("hold-a");
  gate.let_go("hold-b");
  Asker& next = start("z", Requester::Panel);
  EXPECT_EQ(text_of(next.answer), "hits:z.txt");
}

TEST(Bridge, EngineErrorsInTheAskersLanguage) {
  ScriptedEngine::Script script = [](const std::string& q, bool) {
    // Error 2 is reported as an engine that is not running; another code, here 7, appears as a
    // number in the message.
    return ScriptedAnswer{false, q == "down" ? 2u : 7u, {}, {}};
  };
  SearchBridge bridge([&] { return std::make_unique<ScriptedEngine>(script); }, real_clock());
  EXPECT_EQ(bridge.submit("down", 10, false, Requester::Panel).error(), "Everything 未运行");
  EXPECT_EQ(bridge.submit("other", 10, false, Requester::Panel).error(), "Everything 查询失败（错误 7）");
  std::string english;
  // Runs on its own thread so that the English setting does not carry over to the later submit on
  // the test's thread.
  std::thread([&] {
    LANG_OVERRIDE = LangOverride::English;
    english = bridge.submit("other", 10, false, Requester::Phone).error();
  }).join();
  EXPECT_EQ(english, "The search failed (error 7)");
  EXPECT_EQ(bridge.submit("down", 10, false, Requester::Panel).error(), "Everything 未运行") << "the thread speaks each job's language";
}

TEST(Bridge, NoEngineMeansNotRunningAndAStoppedBridgeRefuses) {
  SearchBridge none(nullptr, real_clock());
  EXPECT_EQ(none.submit("a", 10, false, Requester::Panel).error(), "Everything 未运行");
  // The submission started the bridge's thread even though there is no engine to run.
  EXPECT_TRUE(none.started());
  none.stop();
  EXPECT_EQ(none.submit("a", 10, false, Requester::Panel).error(), "文件搜索线程已退出");

  // Stopped at the exit before anyone searched: no thread starts afterwards.
  int made = 0;
  // Counts the calls, so the last check can show that no engine was made after the stop.
  SearchBridge never([&made] { ++made; return std::unique_ptr<SearchEngine>(); }, real_clock());
  never.stop();
  EXPECT_EQ(never.submit("a", 10, false, Requester::Panel).error(), "文件搜索线程已退出");
  EXPECT_FALSE(never.started());
  EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace tavix::filesearch

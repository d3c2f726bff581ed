// The servers' shared listener over real sockets: the candidates in order
// and the system's pick, a restart for other settings, a stop that lets the
// running answers finish, and the bounded exit wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/listener.h"
#include "http/test_client.h"
#include "support/http_answer.h"
#include "support/quiet_log.h"

namespace tavix::http {
namespace {

using namespace std::chrono_literals;
using testing::free_port;
using testing::PortHolder;

// Holds the handlers of "/hold" until opened; counts who came in.
struct Hold {
  std::mutex mu;
  std::condition_variable cv;
  bool opened = false;
  int entered = 0;

  void wait() {
    std::unique_lock lk(mu);
    ++entered;
    cv.notify_all();
    // Bounded, so a broken listener fails the test instead of hanging it.
    cv.wait_for(lk, 60s, [&] { return opened; });
  }
  bool wait_entered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return entered >= n; });
  }
  void open() {
    std::lock_guard lk(mu);
    opened = true;
    cv.notify_all();
  }
};

// Answers "{label} {path}"; "/hold" first waits for the hold.
Handler labelled(std::string label, Hold* hold = nullptr, std::atomic<int>* calls = nullptr) {
  return [label, hold, calls](HttpRequest& req, Connection&) -> std::optional<HttpResponse> {
    if (calls) calls->fetch_add(1);
    if (hold && req.path == "/hold") hold->wait();
    return HttpResponse::raw(200, label + " " + req.path, kTextType);
  };
}

ListenPlan plan(std::vector<std::uint16_t> ports, bool system_pick = false, std::string settings = "") {
  ListenPlan p;
  p.options.bind_address = "127.0.0.1";
  p.ports = std::move(ports);
  p.system_pick = system_pick;
  p.settings = std::move(settings);
  return p;
}

// The body a client at `from` is answered with ("" when none).
std::string body_from(std::uint16_t port, const char* from, const std::string& path = "/x") {
  Client c(port, from);
  if (!c.connected()) return "";
  c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return testing::parse_answer(c.read_all()).body;
}

bool refuses(std::uint16_t port) { return !Client(port).connected(); }

constexpr const char* kPeers[] = {"127.0.3.1", "127.0.3.2", "127.0.3.3", "127.0.3.4"};

struct Refusal {
  std::uint16_t port;
  std::string error;
  bool operator==(const Refusal&) const = default;
};

TEST(Listener, TakenCandidatesAreSkippedInOrderThenTheSystemPicks) {
  const std::uint16_t taken1 = free_port(), taken2 = free_port(), open = free_port();
  PortHolder h1(taken1), h2(taken2);
  ASSERT_GE(h1.fd, 0);
  ASSERT_GE(h2.fd, 0);
  Listener l;
  std::vector<Refusal> refused;
  auto record = [&refused](std::uint16_t port, const std::string& e) { refused.push_back({port, e}); };
  const std::string in_use = "Address already in use";

  ListenPlan first = plan({taken1, open, taken2});
  first.refused = record;
  auto port = l.lock().start(std::move(first), labelled("one"));
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(*port, open);
  EXPECT_EQ(l.port(), open);
  EXPECT_EQ(refused, (std::vector<Refusal>{{taken1, in_use}}));
  for (const char* peer : kPeers) EXPECT_EQ(body_from(open, peer), "one /x") << peer;
  l.stop();
  EXPECT_EQ(l.port(), 0);

  // Every candidate taken: the system's pick, never reported as refused.
  refused.clear();
  ListenPlan all_taken = plan({taken1, taken2}, true);
  all_taken.refused = record;
  port = l.lock().start(std::move(all_taken), labelled("two"));
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_NE(*port, 0);
  EXPECT_NE(*port, taken1);
  EXPECT_NE(*port, taken2);
  EXPECT_EQ(refused, (std::vector<Refusal>{{taken1, in_use}, {taken2, in_use}}));
  for (const char* peer : kPeers) EXPECT_EQ(body_from(*port, peer), "two /x") << peer;
  l.stop();

  // Without the system's pick nothing runs, and the error is the system's.
  port = l.lock().start(plan({taken1, taken2}), labelled("three"));
  ASSERT_FALSE(port.ok());
  EXPECT_EQ(port.error(), in_use);
  EXPECT_EQ(l.port(), 0);
  EXPECT_FALSE(l.lock().running());
}

TEST(Listener, OtherSettingsRestartAndKeepNothingOfTheOldServer) {
  const std::uint16_t p1 = free_port(), p2 = free_port();
  Listener l;
  std::atomic<int> old_calls{0};
  ListenPlan a = plan({p1}, false, "a");
  auto old_stopped = std::make_shared<std::atomic<bool>>(false);
  a.stopped = old_stopped;
  ASSERT_EQ(*l.lock().start(std::move(a), labelled("old", nullptr, &old_calls)), p1);

  // The same settings keep the server: its port, its handler.
  std::atomic<int> unused_calls{0};
  EXPECT_TRUE(l.lock().keeps("a"));
  EXPECT_EQ(*l.lock().start(plan({p2}, false, "a"), labelled("unused", nullptr, &unused_calls)), p1);
  EXPECT_EQ(body_from(p1, kPeers[0]), "old /x");
  EXPECT_FALSE(old_stopped->load());

  // Other settings: the old server is stopped, its port let go, and every
  // request from now on reaches the new handler only.
  ListenPlan b = plan({p2}, false, "b");
  auto new_stopped = std::make_shared<std::atomic<bool>>(false);
  b.stopped = new_stopped;
  ASSERT_EQ(*l.lock().start(std::move(b), labelled("new")), p2);
  EXPECT_TRUE(old_stopped->load());
  EXPECT_FALSE(new_stopped->load());
  EXPECT_FALSE(l.lock().keeps("a"));
  EXPECT_TRUE(l.lock().keeps("b"));
  const int before = old_calls.load();
  EXPECT_TRUE(wait_for([&] { return refuses(p1); }));
  for (const char* peer : kPeers) EXPECT_EQ(body_from(p2, peer), "new /x") << peer;
  EXPECT_EQ(old_calls.load(), before);
  EXPECT_EQ(unused_calls.load(), 0);
}

TEST(Listener, AStopEndsAcceptingAndLetsTheRunningAnswersFinish) {
  const std::uint16_t p1 = free_port(), p2 = free_port();
  Hold hold;
  Listener l;
  ASSERT_TRUE(l.lock().start(plan({p1}), labelled("first", &hold)).ok());
  std::vector<std::unique_ptr<Client>> held;
  for (const char* peer : {"127.0.4.1", "127.0.4.2", "127.0.4.3"}) {
    held.push_back(std::make_unique<Client>(p1, peer));
    ASSERT_TRUE(held.back()->connected());
    held.back()->send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_TRUE(hold.wait_entered(3));

  l.stop();
  EXPECT_EQ(l.port(), 0);
  EXPECT_TRUE(wait_for([&] { return refuses(p1); }));
  // A new server starts while the old one's answers still run.
  ASSERT_TRUE(l.lock().start(plan({p2}), labelled("second")).ok());
  EXPECT_EQ(body_from(p2, "127.0.4.4"), "second /x");

  hold.open();
  for (auto& c : held) {
    testing::Answer a = testing::parse_answer(c->read_all());
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "first /hold");
  }
}

TEST(Listener, TheExitWaitsForARunningAnswerThenNoLonger) {
  const std::uint16_t port = free_port();
  Hold hold;
  // A long exit wait: the exit ends once the answer is out, not at its end.
  Listener l(ListenerOptions{{}, 60s, nullptr});
  ASSERT_TRUE(l.lock().start(plan({port}), labelled("slow", &hold)).ok());
  Client c(port, "127.0.5.1");
  c.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(hold.wait_entered(1));

  std::atomic<bool> exited{false};
  std::thread exit([&] {
    l.stop_at_exit();
    exited.store(true);
  });
  ASSERT_TRUE(wait_for([&] { return l.lock().closed(); }));
  EXPECT_TRUE(wait_for([&] { return refuses(port); }));
  EXPECT_FALSE(exited.load());
  hold.open();
  EXPECT_EQ(testing::parse_answer(c.read_all()).body, "slow /hold");
  EXPECT_TRUE(wait_for([&] { return exited.load(); })) << "the exit still waits after the last answer";
  exit.join();

  // Closed: later starts do nothing.
  auto again = l.lock().start(plan({free_port()}), labelled("late"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(l.port(), 0);
}

TEST(Listener, AnAnswerThatOutlastsTheExitWaitIsCut) {
  testing::QuietLog quiet;  // the cut answers' failed writes
  const std::uint16_t p1 = free_port(), p2 = free_port();
  Hold hold;
  Listener l(ListenerOptions{{}, 200ms, nullptr});
  // One answer held by a server stopped earlier, one by the running server:
  // the exit has one deadline for both.
  ASSERT_TRUE(l.lock().start(plan({p1}, false, "a"), labelled("old", &hold)).ok());
  Client old_client(p1, "127.0.6.1");
  old_client.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(hold.wait_entered(1));
  ASSERT_TRUE(l.lock().start(plan({p2}, false, "b"), labelled("new", &hold)).ok());
  Client new_client(p2, "127.0.6.2");
  new_client.send("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(hold.wait_entered(2));

  std::atomic<bool> exited{false};
  std::thread exit([&] {
    l.stop_at_exit();
    exited.store(true);
  });
  // The handlers never return before the hold opens: an exit that ends
  // meanwhile was bounded by its wait. Generous for a slow machine.
  bool bounded = false;
  for (int i = 0; i < 300 && !(bounded = exited.load()); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(bounded);
  // Their connections were cut: no answer reaches the clients.
  EXPECT_EQ(old_client.read_all(), "");
  EXPECT_EQ(new_client.read_all(), "");
  hold.open();
  exit.join();
}

}  // namespace
}  // namespace tavix::http

// The media web login through the real server, over real sockets from many
// loopback addresses: the brake's waits, the derivation pool's bounds under
// a storm, the order the pool serves addresses in, the pause, and logins
// still waiting when their server stops or the password changes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "mediaweb/hand_record.h"
#include "mediaweb/rig.h"

namespace tavix::testing {
namespace {

using mediaweb::DerivationPool;
using mediaweb::kMaxDerivations;
using std::chrono::milliseconds;

// Polls `done` until it holds, at most `bound`.
template <class F>
bool eventually(F done, std::chrono::seconds bound = std::chrono::seconds(120)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

std::string addr(int third, int fourth) { return "127.0." + std::to_string(third) + "." + std::to_string(fourth); }

bool refused(const Answer& a) {
  return a.status == 303 && a.header("Location") == "/login?e=1" && a.header("Set-Cookie").empty();
}

// Logins sent side by side, one thread each; `answered` counts the answers
// as they come.
struct Logins {
  std::vector<Answer> answers;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  Logins(WebRig& w, const std::vector<std::string>& from, const std::string& form) : answers(from.size()) {
    for (size_t i = 0; i < from.size(); ++i)
      threads.emplace_back([this, &w, i, a = from[i], form] {
        answers[i] = w.login(form, a.c_str());
        ++answered;
      });
  }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  ~Logins() { join(); }
};

class LoginTest : public ::testing::Test {
 protected:
  WebRig w;
  void SetUp() override { w.serve(); }
  mediaweb::LoginThrottle& brake() { return w.server->throttle(); }
  DerivationPool::Counts pool() { return brake().derivations().counts(); }
  size_t pauses() {
    size_t n = 0;
    for (auto d : w.clock.sleeps()) n += d == mediaweb::kFailurePause;
    return n;
  }
  // The record changed to `a` (a restart, as a new password brings).
  void use_record(const mediaweb::StoredAuth& a) {
    ASSERT_TRUE(mediaweb::save_media_auth(w.record(), a).ok());
    w.server->sync(w.app());
    ASSERT_TRUE(w.server->state().running);
  }
};

// After kFreeFailures failures an address is in its wait: a login from it,
// even with the right password, is refused at once, unchecked and without
// the pause. The wait over, it is checked again and a further failure
// doubles the wait; a success forgets the address.
TEST_F(LoginTest, AnAddressInItsWaitIsRefusedAtOnceUnchecked) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refused(w.login("password=wrong")));
  EXPECT_EQ(pool().derived, 5u);
  EXPECT_EQ(pauses(), 5u);
  EXPECT_EQ(brake().wait_left("127.0.0.1", w.clock.now()), milliseconds(800));

  EXPECT_TRUE(refused(w.login("password=secret")));
  EXPECT_EQ(pool().derived, 5u);
  EXPECT_EQ(pauses(), 5u);
  EXPECT_EQ(w.server->sessions().size(), 0u);
  EXPECT_EQ(brake().failures("127.0.0.1", w.clock.now()), 5u);  // not counted, nor the wait lengthened
  EXPECT_EQ(brake().wait_left("127.0.0.1", w.clock.now()), milliseconds(800));

  w.clock.sleep_for(milliseconds(800));
  EXPECT_TRUE(refused(w.login("password=wrong")));
  EXPECT_EQ(pool().derived, 6u);
  EXPECT_EQ(pauses(), 6u);
  EXPECT_EQ(brake().wait_left("127.0.0.1", w.clock.now()), milliseconds(1600));
  w.clock.sleep_for(milliseconds(1599));
  EXPECT_TRUE(refused(w.login("password=secret")));
  EXPECT_EQ(pool().derived, 6u);
  w.clock.sleep_for(milliseconds(1));
  Answer in = w.login("password=secret");
  EXPECT_EQ(in.header("Location"), "/");
  EXPECT_NE(in.header("Set-Cookie"), "");
  EXPECT_EQ(pool().derived, 7u);
  EXPECT_EQ(brake().peers(), 0u);

  // Another address never owed anything; the forgiven one starts afresh.
  for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
    EXPECT_TRUE(refused(w.login("password=wrong", from))) << from;
    EXPECT_EQ(brake().wait_left(from, w.clock.now()), milliseconds(0)) << from;
  }
  EXPECT_EQ(pool().derived, 9u);
  EXPECT_EQ(pauses(), 8u);
}

// 32 logins at once from one address: one at a time is checked, and after
// kFreeFailures failures the rest find the address in its wait.
TEST_F(LoginTest, ThirtyTwoLoginsFromOneAddress) {
  Logins l(w, std::vector<std::string>(32, addr(4, 1)), "password=wrong");
  l.join();
  for (size_t i = 0; i < l.answers.size(); ++i) EXPECT_TRUE(refused(l.answers[i])) << i << " " << l.answers[i].status;
  auto c = pool();
  EXPECT_EQ(c.derived, mediaweb::kFreeFailures);
  EXPECT_EQ(pauses(), mediaweb::kFreeFailures);
  EXPECT_EQ(c.most_running, 1);
  EXPECT_EQ(c.most_waiting, 1u);
  EXPECT_LE(c.most_areas, 1u);
}

// A storm over many addresses, two logins each: never more than two
// derivations, never more than one check per address in the queue, never
// more than two working memories, whatever the number of handler threads.
TEST_F(LoginTest, AStormKeepsThePoolAtTwoAndTheQueueAtOnePerAddress) {
  std::vector<std::string> from;
  for (int i = 1; i <= 48; ++i) {
    from.push_back(addr(2, i));
    from.push_back(addr(2, i));
  }
  Logins l(w, from, "password=wrong");
  l.join();
  for (size_t i = 0; i < l.answers.size(); ++i) EXPECT_TRUE(refused(l.answers[i])) << from[i];
  auto c = pool();
  EXPECT_EQ(c.derived, 96u);
  EXPECT_EQ(c.most_running, kMaxDerivations);
  EXPECT_LE(c.most_waiting, 48u);
  EXPECT_LE(c.workers, kMaxDerivations);
  EXPECT_LE(c.most_areas, static_cast<size_t>(kMaxDerivations));
  EXPECT_LE(c.areas, static_cast<size_t>(kMaxDerivations));
  EXPECT_EQ(brake().peers(), 48u);
}

// The owner's first login from an address that never failed, sent while a
// storm from addresses that have failed fills the queue, is served before
// the storm's waiting checks: by the time it is answered, at most the
// derivations already running (and the one beside its own) have answered
// the storm. A stop then answers the storm's waiting logins unchecked.
TEST_F(LoginTest, TheOwnersFirstTryIsServedBeforeTheStormsWaitingChecks) {
  constexpr int kStorm = 16;
  std::vector<std::string> from;
  for (int i = 1; i <= kStorm; ++i) from.push_back(addr(5, i));
  {
    Logins first(w, from, "password=wrong");  // one failure each
  }
  ASSERT_EQ(pool().derived, static_cast<std::uint64_t>(kStorm));
  // Slow checks from here on, so the queue stands still while it is looked at.
  use_record(hand_record("secret", mediaweb::kNewM, 40, 1));
  Logins storm(w, from, "password=wrong");
  ASSERT_TRUE(eventually([&] { return pool().waiting >= kStorm - 2; })) << pool().waiting;
  const int before = storm.answered.load();

  Answer owner = w.login("password=secret", addr(6, 1).c_str());
  const int after = storm.answered.load();
  EXPECT_EQ(owner.header("Location"), "/");
  EXPECT_NE(owner.header("Set-Cookie"), "");
  EXPECT_LE(after - before, 3) << "the owner waited behind the storm";
  EXPECT_GE(kStorm - after, 8);

  auto at_stop = pool().derived;
  w.server->stop();
  storm.join();
  for (size_t i = 0; i < storm.answers.size(); ++i) EXPECT_TRUE(refused(storm.answers[i])) << from[i];
  // Only the checks already running were derived after the stop.
  EXPECT_LE(pool().derived - at_stop, static_cast<std::uint64_t>(kMaxDerivations));
  EXPECT_LE(pool().most_running, kMaxDerivations);
}

// Holds every failure pause until opened; other sleeps pass at once.
class HeldPauses : public tavix::Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    if (d != mediaweb::kFailurePause) return;
    std::unique_lock g(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(g, [this] { return open_; });
  }
  int held() {
    std::lock_guard g(mu_);
    return held_;
  }
  void open() {
    std::lock_guard g(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

// A failed login waits out its pause holding neither a derivation nor its
// address's turn: with two of them held in their pauses, the right password
// is checked at once, from another address and from one of theirs.
TEST(LoginPause, APauseHoldsNeitherADerivationNorTheTurn) {
  HeldPauses pauses;
  WebRig w([&](mediaweb::MediaWebOptions& o) { o.clock = &pauses; });
  w.serve();
  Logins wrong(w, {addr(7, 1), addr(7, 2)}, "password=wrong");
  ASSERT_TRUE(eventually([&] { return pauses.held() == 2; }));
  EXPECT_EQ(w.server->throttle().derivations().counts().running, 0);
  for (const std::string& from : {addr(7, 3), addr(7, 1)}) {
    Answer a = w.login("password=secret", from.c_str());
    EXPECT_EQ(a.header("Location"), "/") << from;
    EXPECT_NE(a.header("Set-Cookie"), "") << from;
  }
  EXPECT_EQ(wrong.answered.load(), 0);
  pauses.open();
  wrong.join();
  for (const auto& a : wrong.answers) EXPECT_TRUE(refused(a));
}

// A login with the old password still being checked, or still waiting for
// the pool, when a new password is set: the old password was right when it
// arrived, but no session it would get may open the server of the new one.
TEST(LoginProgram, LoginsInFlightWhenThePasswordChangesGetNoSession) {
  QuietLog quiet;
  ProgramRig rig;
  kernel::ApplySteps none;
  auto& server = rig.program->mediaweb();
  uint16_t port = free_port();
  ASSERT_TRUE(prefs::save_prefs_with(rig.program->handle(), [port](AppPrefs& p) {
    p.mediaWebEnabled = true;
    p.mediaWebPort = port;
  }, none).ok());
  // An old record with slow checks, as another program might have written it.
  ASSERT_TRUE(mediaweb::save_media_auth(server.mediaweb_path(rig.program->handle()), hand_record("oldpass", mediaweb::kNewM, 60, 1)).ok());
  server.sync(rig.program->handle());
  ASSERT_TRUE(server.state().running);

  auto login = [port](const std::string& pw, const std::string& from) {
    std::string form = "password=" + pw;
    return parse_answer(web_exchange(port, "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                               std::to_string(form.size()) + "\r\n\r\n" + form, from.c_str()));
  };
  std::vector<Answer> late(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) threads.emplace_back([&, i] { late[i] = login("oldpass", addr(8, i + 1)); });
  auto& pool = server.throttle().derivations();
  ASSERT_TRUE(eventually([&] { return pool.counts().running == kMaxDerivations && pool.counts().waiting >= 1; }));
  auto set = rig.call("set_media_password", R"({"password":"newpass"})");
  for (auto& t : threads) t.join();
  ASSERT_TRUE(set.ok) << set.json;

  for (const auto& a : late) EXPECT_TRUE(refused(a)) << a.status << " " << a.header("Location");
  EXPECT_EQ(server.sessions().size(), 0u);
  EXPECT_EQ(login("newpass", addr(8, 9)).header("Location"), "/");  // the new one opens it
}

}  // namespace
}  // namespace tavix::testing

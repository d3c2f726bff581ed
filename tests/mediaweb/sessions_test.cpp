// The session store, the cookie and the login brake, on injected clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "mediaweb/sessions.h"
#include "mediaweb/throttle.h"

namespace tavix::mediaweb {
namespace {

using std::chrono::milliseconds;

TEST(MediaSessions, ExpireAfterSevenDays) {
  std::atomic<std::uint64_t> now{1000};
  SessionStore s([&] { return now.load(); });
  s.add("a", s.generation());
  now = 1000 + kSessionSeconds - 1;
  s.add("b", s.generation());
  EXPECT_TRUE(s.check("a"));
  now = 1000 + kSessionSeconds;  // expiry not later than now: gone
  EXPECT_FALSE(s.check("a"));
  EXPECT_EQ(s.size(), 1u);  // removed, not only refused
  EXPECT_TRUE(s.check("b"));
  s.remove("b");
  EXPECT_FALSE(s.check("b"));
  s.add("c", s.generation());
  s.clear();
  EXPECT_EQ(s.size(), 0u);
}

// A login that read the store before it was emptied (a new password, or
// none) adds nothing; one that read it afterwards does.
TEST(MediaSessions, AnEmptyingRefusesTokensOfTheRecordBefore) {
  SessionStore s([] { return std::uint64_t{1000}; });
  std::uint64_t before = s.generation();
  s.clear();
  EXPECT_FALSE(s.add("old", before));
  EXPECT_FALSE(s.check("old"));
  EXPECT_TRUE(s.add("new", s.generation()));
  EXPECT_TRUE(s.check("new"));
}

TEST(MediaSessions, ClockBefore1970CountsFromZero) {
  SessionStore s([] { return std::uint64_t{0}; });
  s.add("t", s.generation());
  EXPECT_TRUE(s.check("t"));
}

TEST(MediaSessions, CookieAmongOthers) {
  struct Row {
    http::HeaderList headers;
    std::optional<std::string> token;
  } rows[] = {
      {{{"cookie", "a=1;  tavix_media= abc ; b=2"}}, "abc"},
      {{{"cookie", "a=1"}, {"cookie", "tavix_media=second"}}, "second"},
      {{{"cookie", "tavix_media=first; tavix_media=later"}}, "first"},
      {{{"cookie", "tavix_media="}}, ""},
      {{{"cookie", "xtavix_media=1; tavix_mediax=2"}}, std::nullopt},
      {{{"x-cookie", "tavix_media=1"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(session_cookie(r.headers), r.token);
}

TEST(MediaSessions, CookieStrings) {
  EXPECT_EQ(login_cookie("ab12"), "tavix_media=ab12; Path=/; HttpOnly; SameSite=Lax; Max-Age=604800");
  EXPECT_EQ(kLogoutCookie, "tavix_media=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
}

// Waits run from the moment a failure is answered; an address quiet long
// enough starts afresh.
TEST(LoginThrottle, WaitsDoubleAfterFiveFailuresAndResetOnSuccess) {
  using ms = std::chrono::milliseconds;
  LoginThrottle t;
  LoginThrottle::time_point now{};
  std::vector<long> waits;
  for (int i = 0; i < 14; ++i) {
    t.failed("10.0.0.1", now);
    waits.push_back(static_cast<long>(t.wait_left("10.0.0.1", now).count()));
  }
  std::vector<long> want = {0, 0, 0, 0, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000, 30000, 30000};
  EXPECT_EQ(waits, want);
  EXPECT_EQ(t.failures("10.0.0.1", now), 14u);
  EXPECT_EQ(t.wait_left("10.0.0.1", now + ms(29999)).count(), 1);
  EXPECT_EQ(t.wait_left("10.0.0.1", now + ms(30000)).count(), 0);
  EXPECT_EQ(t.wait_left("10.0.0.2", now).count(), 0);  // another address owes nothing
  EXPECT_EQ(t.failures("10.0.0.2", now), 0u);
  // A failure answered later than the clock reads now: the wait runs from then.
  t.failed("10.0.0.3", now);
  for (int i = 0; i < 3; ++i) t.failed("10.0.0.3", now + ms(400));
  EXPECT_EQ(t.wait_left("10.0.0.3", now).count(), 0);  // four failures owe nothing, then or now
  t.failed("10.0.0.3", now + ms(400));
  EXPECT_EQ(t.wait_left("10.0.0.3", now).count(), 1200);
  t.succeeded("10.0.0.1");
  EXPECT_EQ(t.wait_left("10.0.0.1", now).count(), 0);
  EXPECT_EQ(t.failures("10.0.0.1", now), 0u);
  EXPECT_EQ(t.peers(), 1u);

  // Quiet for kForgetAfter since its last failure: no failures, no wait, and
  // the next failure is a first one.
  auto later = now + ms(400) + kForgetAfter;
  EXPECT_EQ(t.failures("10.0.0.3", later - ms(1)), 5u);
  EXPECT_EQ(t.failures("10.0.0.3", later), 0u);
  t.failed("10.0.0.3", later);
  EXPECT_EQ(t.failures("10.0.0.3", later), 1u);
  EXPECT_EQ(t.wait_left("10.0.0.3", later).count(), 0);
}

TEST(LoginThrottle, RemembersAtMostSoManyAddresses) {
  LoginThrottle t;
  LoginThrottle::time_point now{};
  for (int f = 0; f < 5; ++f) t.failed("first", now);
  for (std::size_t i = 0; i < kMaxPeers - 1; ++i) t.failed("p" + std::to_string(i), now);
  EXPECT_EQ(t.peers(), kMaxPeers);
  EXPECT_EQ(t.wait_left("first", now).count(), 800);
  t.failed("one more", now);
  EXPECT_EQ(t.peers(), kMaxPeers);
  EXPECT_EQ(t.wait_left("first", now).count(), 0);  // the address idle longest went
  EXPECT_EQ(t.failures("one more", now), 1u);
}

// One login at a time from an address: a second waits for the first's turn
// to end, at most until its deadline; other addresses never wait.
TEST(LoginThrottle, TurnsPerAddress) {
  LoginThrottle t;
  auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  auto first = std::make_unique<LoginThrottle::Turn>(t, "a", soon());
  ASSERT_TRUE(first->held());
  EXPECT_FALSE(LoginThrottle::Turn(t, "a", soon()).held());
  EXPECT_TRUE(LoginThrottle::Turn(t, "b", soon()).held());
  std::atomic<bool> had{false};
  std::thread second([&] {
    LoginThrottle::Turn turn(t, "a", std::chrono::steady_clock::now() + std::chrono::seconds(60));
    had = turn.held();
  });
  first->release();
  second.join();
  EXPECT_TRUE(had.load());
  first.reset();  // released already: nothing more
  EXPECT_TRUE(LoginThrottle::Turn(t, "a", soon()).held());
}

}  // namespace
}  // namespace tavix::mediaweb

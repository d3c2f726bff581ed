// The session store, the cookie and the login brake, on injected clocks.
#include <gtest/gtest.h>

#include <atomic>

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

TEST(LoginThrottle, WaitsDoubleAfterFiveFailuresAndResetOnSuccess) {
  LoginThrottle t;
  std::vector<long> waits;
  for (int i = 0; i < 14; ++i) {
    waits.push_back(static_cast<long>(t.wait_for("10.0.0.1").count()));
    t.failed("10.0.0.1");
  }
  std::vector<long> want = {0, 0, 0, 0, 0, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000, 30000};
  EXPECT_EQ(waits, want);
  EXPECT_EQ(t.wait_for("10.0.0.2").count(), 0);  // another address owes nothing
  t.succeeded("10.0.0.1");
  EXPECT_EQ(t.wait_for("10.0.0.1").count(), 0);
  EXPECT_EQ(t.peers(), 0u);
}

TEST(LoginThrottle, RemembersAtMostSoManyAddresses) {
  LoginThrottle t;
  for (int f = 0; f < 5; ++f) t.failed("first");
  for (std::size_t i = 0; i < kMaxPeers - 1; ++i) t.failed("p" + std::to_string(i));
  EXPECT_EQ(t.peers(), kMaxPeers);
  EXPECT_EQ(t.wait_for("first").count(), 800);
  t.failed("one more");
  EXPECT_EQ(t.peers(), kMaxPeers);
  EXPECT_EQ(t.wait_for("first").count(), 0);  // the address idle longest went
  EXPECT_EQ(t.wait_for("one more").count(), 0);
}

}  // namespace
}  // namespace tavix::mediaweb

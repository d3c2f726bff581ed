// The password generator: the rejection limits and the shuffle through a
// scripted byte source, the order of its errors, the classes it guarantees,
// the distribution of real passwords, and the row as the dispatcher answers
// it (with no vault at all).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <string>

#include "rows_support.h"
#include "vault/generator.h"

namespace tavix::vault {
namespace {

// Hands out the scripted bytes and counts them; running out fails the test.
struct Script {
  std::deque<unsigned char> bytes;
  int taken = 0;
  RandomByte source() {
    return [this]() -> unsigned char {
      ++taken;
      if (bytes.empty()) {
        ADD_FAILURE() << "the script ran out";
        return 0;
      }
      unsigned char b = bytes.front();
      bytes.pop_front();
      return b;
    };
  }
};

TEST(PasswordGenerator, DiscardsEveryByteAtOrAboveTheLimit) {
  struct Case {
    std::uint32_t n, limit;
  } cases[] = {{2, 256}, {10, 250}, {26, 234}, {27, 243}, {62, 248}, {89, 178}, {128, 256}, {7, 252}};
  for (const auto& c : cases) {
    // Every byte from the limit up is thrown away; the first one below it counts.
    for (std::uint32_t b = c.limit; b < 256; ++b) {
      Script s;
      s.bytes = {static_cast<unsigned char>(b), static_cast<unsigned char>(c.limit - 1)};
      EXPECT_EQ(uniform_below(c.n, s.source()), (c.limit - 1) % c.n) << c.n << " byte " << b;
      EXPECT_EQ(s.taken, 2) << c.n << " byte " << b;
    }
    Script s;
    s.bytes = {static_cast<unsigned char>(c.limit - 1)};
    (void)uniform_below(c.n, s.source());
    EXPECT_EQ(s.taken, 1) << c.n;
  }
}

// The whole walk of one password: the class draw, the union draws and the
// Fisher-Yates shuffle from the end, with rejected bytes on the way.
TEST(PasswordGenerator, DrawsThenShufflesFromTheEnd) {
  Script s;
  // digits only, length 8: one class draw and seven union draws (n = 10)...
  s.bytes = {250, 255, 3, 0, 1, 2, 4, 5, 6, 7};
  // ...then j below 8, 7, 6, 5, 4, 3, 2 for i = 7 … 1; 252 is over n = 7's limit.
  s.bytes.insert(s.bytes.end(), {0, 252, 6, 5, 4, 3, 2, 1});
  auto pw = gen_password(8, {false, false, true, false}, s.source());
  ASSERT_TRUE(pw.ok()) << pw.error();
  EXPECT_EQ(view(*pw), "70124563");  // i = 7 swapped with 0, the rest in place
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_EQ(s.taken, 18);

  // All four classes: the union draw is below 89, and 178 … 255 are thrown away.
  Script all;
  all.bytes = {0, 0, 0, 0};                                   // A, a, 0, !
  for (int i = 0; i < 4; ++i) all.bytes.insert(all.bytes.end(), {178, 255, 88});  // "~" each time
  all.bytes.insert(all.bytes.end(), {7, 6, 5, 4, 3, 2, 1});  // no swap
  pw = gen_password(8, {true, true, true, true}, all.source());
  ASSERT_TRUE(pw.ok());
  EXPECT_EQ(view(*pw), "Aa0!~~~~");
  EXPECT_TRUE(all.bytes.empty());
}

TEST(PasswordGenerator, LengthIsCheckedBeforeTheClasses) {
  const std::string length = "长度要在 8\u2013128 之间";
  struct Case {
    std::uint32_t len;
    GenClasses c;
    const char* error;  // nullptr: a password
  } cases[] = {
      {7, {}, length.c_str()},      {129, {}, length.c_str()},           {0, {true, true, true, true}, length.c_str()},
      {7, {true, false, false, false}, length.c_str()},                   {4294967295u, {}, length.c_str()},
      {8, {}, "至少要选一类字符"},  {128, {}, "至少要选一类字符"},
      {8, {true, true, true, true}, nullptr},                             {128, {false, false, false, true}, nullptr},
  };
  for (const auto& c : cases) {
    auto pw = gen_password(c.len, c.c);
    if (c.error) {
      ASSERT_FALSE(pw.ok()) << c.len;
      EXPECT_EQ(pw.error(), c.error) << c.len;
    } else {
      ASSERT_TRUE(pw.ok()) << c.len;
      EXPECT_EQ(pw->size(), c.len);
    }
  }
}

TEST(PasswordGenerator, EveryChosenClassAndNothingElse) {
  const std::string upper = kGenUpper, lower = kGenLower, digits = kGenDigits, symbols = kGenSymbols;
  for (int mask = 1; mask < 16; ++mask) {
    GenClasses c{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
    for (int k = 0; k < 200; ++k) {
      auto pw = gen_password(8, c);
      ASSERT_TRUE(pw.ok());
      bool has[4] = {};
      for (char ch : *pw) {
        bool u = upper.find(ch) != std::string::npos, l = lower.find(ch) != std::string::npos,
             d = digits.find(ch) != std::string::npos, s = symbols.find(ch) != std::string::npos;
        ASSERT_TRUE((u && c.upper) || (l && c.lower) || (d && c.digits) || (s && c.symbols))
            << "mask " << mask << ": " << ch;
        has[0] |= u;
        has[1] |= l;
        has[2] |= d;
        has[3] |= s;
      }
      EXPECT_EQ(has[0], c.upper);
      EXPECT_EQ(has[1], c.lower);
      EXPECT_EQ(has[2], c.digits);
      EXPECT_EQ(has[3], c.symbols);
    }
  }
}

// 100,000 real passwords of 16 characters: every character occurs, and each
// position follows the distribution the construction gives (four guaranteed
// characters shuffled anywhere, twelve from the union), so nothing leans to
// the front. Failing only below p = 1e-6, by the Wilson-Hilferty bound.
TEST(PasswordGenerator, RealPasswordsAreUnbiasedAtEveryPosition) {
  constexpr int kCount = 100000, kLen = 16;
  const std::string all = std::string(kGenUpper) + kGenLower + kGenDigits + kGenSymbols;
  ASSERT_EQ(all.size(), 89u);
  std::vector<std::array<int, 89>> counts(kLen);
  for (auto& c : counts) c.fill(0);
  for (int k = 0; k < kCount; ++k) {
    auto pw = gen_password(kLen, {true, true, true, true});
    ASSERT_TRUE(pw.ok());
    for (int i = 0; i < kLen; ++i) counts[i][all.find((*pw)[i])]++;
  }
  auto class_size = [&](std::size_t idx) { return idx < 26 ? 26.0 : idx < 52 ? 26.0 : idx < 62 ? 10.0 : 27.0; };
  const double df = 88, z = 4.753;  // one-sided p = 1e-6
  const double limit = df * std::pow(1 - 2 / (9 * df) + z * std::sqrt(2 / (9 * df)), 3);
  for (int i = 0; i < kLen; ++i) {
    double chi = 0;
    for (std::size_t c = 0; c < 89; ++c) {
      double p = (1.0 / kLen) / class_size(c) + (double(kLen - 4) / kLen) / 89.0;
      double expected = p * kCount;
      chi += (counts[i][c] - expected) * (counts[i][c] - expected) / expected;
      EXPECT_GT(counts[i][c], 0) << "position " << i << " never had " << all[c];
    }
    EXPECT_LT(chi, limit) << "position " << i;
  }
}

TEST(VaultGenPasswordRow, AnsweredByTheDispatcherWithoutAVault) {
  testing::SecretRows r;  // no vault file at all
  auto a = r.call("vault_gen_password", R"({"len":20,"upper":true,"lower":false,"digits":true,"symbols":false})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(a.secret) << "a password goes to the page in wiping memory";
  auto pw = nlohmann::json::parse(a.json).get<std::string>();
  EXPECT_EQ(pw.size(), 20u);
  EXPECT_EQ(pw.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << pw;
  EXPECT_EQ(r.h.core->last_activity(), 0u);

  a = r.call("vault_gen_password", R"({"len":5,"upper":false,"lower":false,"digits":false,"symbols":false})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, testing::quoted("长度要在 8\u2013128 之间"));
  for (const char* bad : {R"({"len":8,"upper":true,"lower":true,"digits":true})",
                          R"({"len":-1,"upper":true,"lower":true,"digits":true,"symbols":true})",
                          R"({"len":8,"upper":1,"lower":true,"digits":true,"symbols":true})",
                          R"({"len":4294967296,"upper":true,"lower":true,"digits":true,"symbols":true})"}) {
    a = r.call("vault_gen_password", bad);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_NE(a.json.find("invalid args"), std::string::npos) << bad << " " << a.json;
  }

  // Locked, with a vault on disk: still answered.
  r.h.make_cheap_vault();
  r.h.core->lock_vault();
  a = r.call("vault_gen_password", R"({"len":8,"upper":false,"lower":true,"digits":false,"symbols":false})");
  EXPECT_TRUE(a.ok && a.secret);
}

}  // namespace
}  // namespace tavix::vault

// One-time codes: the RFC 6238 SHA-1 values, oathtool as the oracle over
// random secrets in every spelling a site or an export uses, the texts that
// give no key, the countdown, and `vault_totp` as a gated vault command.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/run_captured.h"
#include "rows_support.h"
#include "vault/totp.h"

namespace tavix::vault {
namespace {

using testing::Answer;
using testing::SecretRows;

std::string base32(const std::vector<unsigned char>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buf = (buf << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buf >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buf << (5 - bits)) & 31]);
  while (out.size() % 8) out.push_back('=');
  return out;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string code_of(std::string_view secret_text, std::uint64_t t) {
  auto c = totp_code(secret_text, t);
  return c ? c->code : "(none)";
}

TEST(TotpCode, Rfc6238Sha1Values) {
  const std::string key = base32({'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7',
                                  '8', '9', '0'});
  struct Case {
    std::uint64_t t;
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  for (const auto& c : cases) EXPECT_EQ(code_of(key, c.t), c.code) << c.t;
}

// oathtool, given the key in hex (so our Base32 is not its own oracle),
// against every spelling of the same secret.
TEST(TotpCode, AgreesWithOathtoolForEverySpelling) {
  if (!std::filesystem::exists("/usr/bin/oathtool")) GTEST_SKIP() << "oathtool is not installed";
  std::mt19937_64 rng(20260215);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> key(10 + rng() % 91);
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    const std::uint64_t t = rng() % (std::uint64_t{1} << 34);
    ChildRun run = run_captured("/usr/bin/oathtool", {"--totp", "-N", "@" + std::to_string(t), hex(key)}, 4096,
                                std::chrono::seconds(30));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string expected = run.out.substr(0, run.out.find('\n'));
    ASSERT_EQ(expected.size(), 6u) << run.out;

    std::string padded = base32(key);
    std::string bare = padded.substr(0, padded.find('='));
    std::string lower = bare;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string spaced, hyphened;
    for (std::size_t i = 0; i < bare.size(); ++i) {
      if (i && i % 4 == 0) {
        spaced.push_back(' ');
        hyphened.push_back('-');
      }
      spaced.push_back(bare[i]);
      hyphened.push_back(bare[i]);
    }
    std::string link = "OTPAUTH://TOTP/Example:me%40site?ISSUER=Example&digits=8&SECRET=" + bare +
                       "%3D01JUNK&period=60&algorithm=SHA256&secret=AAAAAAAA";
    for (const std::string& spelling : {bare, padded, lower, spaced, hyphened, bare + "===", link})
      EXPECT_EQ(code_of(spelling, t), expected) << spelling << " at " << t;
  }
}

TEST(TotpCode, TextsThatGiveNoKey) {
  const char* bad[] = {
      "",
      " \t\n",
      "JBSWY3DP0",                           // "0" is outside the alphabet
      "JBSWY3DP1", "JBSWY3DP8", "JBSWY3DP9",
      "J",                                   // five bits, no byte
      "JBSW\nY3DP",                          // a line break inside
      "JBSWY3DPÄ",
      "otpauth://totp/x?issuer=a",           // no secret piece
      "otpauth://totp/secret=JBSWY3DP",      // secret only in the label
      "otpauth://totp/x?secret",             // a piece without "="
      "otpauth://totp/x?secret=",
      "otpauth://totp/x?secret=%3DJBSWY3DP", // "=" first: nothing read
      "=JBSWY3DP",
  };
  for (const char* s : bad) EXPECT_FALSE(totp_code(s, 1000).has_value()) << s;
  // What does give a key: blanks around, a second "?", a "%" that is no escape.
  EXPECT_EQ(code_of(" \u3000JBSWY3DP\r\n", 1000), code_of("JBSWY3DP", 1000));
  EXPECT_EQ(code_of("otpauth://totp/x?a=1?b&SeCrEt=JBSW%59%33DP", 1000), code_of("JBSWY3DP", 1000));
  EXPECT_EQ(code_of("otpauth://totp/x?secret=JBSW+Y3DP", 1000), code_of("JBSWY3DP", 1000));
  EXPECT_FALSE(totp_code("otpauth://totp/x?secret=JBSW%ZZY3DP", 1000).has_value());
}

TEST(TotpCode, RemainCountsDownWithinAStep) {
  auto a = totp_code("JBSWY3DPEHPK3PXP", 1'700'000'010);  // a multiple of 30
  auto b = totp_code("JBSWY3DPEHPK3PXP", 1'700'000'011);
  auto c = totp_code("JBSWY3DPEHPK3PXP", 1'700'000'039);
  auto d = totp_code("JBSWY3DPEHPK3PXP", 1'700'000'040);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->remain, 30u);
  EXPECT_EQ(b->remain, 29u);
  EXPECT_EQ(c->remain, 1u);
  EXPECT_EQ(a->code, b->code);
  EXPECT_EQ(a->code, c->code);
  EXPECT_NE(a->code, d->code);
}

TEST(VaultTotpRow, AnswersTheCurrentCodeAndRestartsTheIdleTime) {
  SecretRows r;
  EntryList entries;
  Entry e = testing::make_entry("e1", "Site");
  e.totp = secret("JBSWY3DPEHPK3PXP");
  entries.push_back(e);
  entries.push_back(testing::make_entry("e2", "No code"));
  r.h.make_cheap_vault(std::move(entries));
  (void)r.h.core->vault_touch();

  r.h.now_ms = 1'700'000'011'500;  // T = 1700000011
  auto a = r.call("vault_totp", R"({"id":"e1"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "{\"code\":\"" + totp_code("JBSWY3DPEHPK3PXP", 1'700'000'011)->code + "\",\"remain\":29}");
  EXPECT_EQ(r.call("vault_totp", R"({"id":"e2"})").json, testing::quoted("动态口令密钥不正确"));
  EXPECT_EQ(r.call("vault_totp", R"({"id":"zz"})").json, testing::quoted("条目不存在"));

  // Nine idle minutes, a code, nine more: the vault (10 minutes) stays open.
  r.h.advance_secs(9 * 60);
  EXPECT_TRUE(r.call("vault_totp", R"({"id":"e1"})").ok);
  r.h.advance_secs(9 * 60);
  r.h.core->autolock_tick();
  EXPECT_FALSE(r.h.core->vault_state().locked);
  // Eleven idle minutes: the gate locks it.
  r.h.advance_secs(11 * 60);
  EXPECT_EQ(r.call("vault_totp", R"({"id":"e1"})").json, testing::quoted("已锁定"));

  // A clock before 1970 reads as 0: the first step, 30 seconds left.
  ASSERT_TRUE(r.call("vault_unlock", std::string(R"({"password":")") + testing::kTestPassword + "\"}").ok);
  r.h.now_ms = 0;
  a = r.call("vault_totp", R"({"id":"e1"})");
  EXPECT_EQ(a.json, "{\"code\":\"" + totp_code("JBSWY3DPEHPK3PXP", 0)->code + "\",\"remain\":30}");
}

}  // namespace
}  // namespace tavix::vault

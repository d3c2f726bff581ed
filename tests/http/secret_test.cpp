// The servers' one secret helper: the token's form, the refusal of an empty
// token, and a secret file written from its record, private on disk.
#include "http/secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "http/request_util.h"
#include "records/phone_pairing.h"
#include "support/temp_dir.h"

namespace tavix::http {
namespace {
namespace fs = std::filesystem;

TEST(NewToken, TwoLowerCaseHexDigitsPerByteHighFirst) {
  auto counting = [](unsigned char* out, std::size_t n) -> Status {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i == 0 ? 0x0a : i == 1 ? 0xf0 : i);
    return {};
  };
  auto t = new_token(counting);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "0af0" "02030405060708090a0b0c0d0e0f10111213141516171819" "1a1b1c1d1e1f");
  EXPECT_EQ(t->size(), 2 * kTokenBytes);

  // The system's source: the same form, and a new token every time.
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto s = new_token();
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_EQ(s->size(), 64u);
    EXPECT_EQ(s->find_first_not_of("0123456789abcdef"), std::string::npos) << *s;
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 8u);

  auto failing = [](unsigned char*, std::size_t) -> Status { return err("no randomness"); };
  auto f = new_token(failing);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(), "no randomness");
}

TEST(ConstantTimeEqual, LengthAndEveryByteCount) {
  const std::string tok(64, 'a');
  std::string last = tok, first = tok;
  last.back() = 'b';
  first.front() = 'b';
  EXPECT_TRUE(constant_time_equal(tok, std::string(64, 'a')));
  EXPECT_FALSE(constant_time_equal(tok, last));
  EXPECT_FALSE(constant_time_equal(tok, first));
  EXPECT_FALSE(constant_time_equal(tok, tok.substr(0, 63)));
  EXPECT_FALSE(constant_time_equal(tok + '\0', tok));
}

TEST(CheckToken, AnEmptyTokenOpensNothing) {
  // A server whose token could not be made must not take "no token" for it.
  for (const char* query : {"token=", "token", ""}) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/state";
    r.query = query;
    r.headers = {{"authorization", "Bearer "}, {"authorization", "Bearer"}};
    EXPECT_FALSE(check_token(r, "")) << query;
  }
}

TEST(SecretRecord, WrittenInItsLayoutReadableByTheOwnerOnly) {
  testing::TempDir d;
  const Pairing rec{"ab", 38890, 7};
  const fs::path pretty = d / "local" / "phone.json";
  ASSERT_TRUE(write_secret_record(pretty, rec, Layout::Pretty).ok());
  EXPECT_EQ(read_file(pretty).bytes, "{\n  \"token\": \"ab\",\n  \"port\": 38890,\n  \"pairedAt\": 7\n}");
  EXPECT_EQ(tavix::testing::file_mode(pretty), 0600u);
  EXPECT_EQ(tavix::testing::file_mode(d / "local"), 0700u);

  const fs::path compact = d / "local" / "compact.json";
  ASSERT_TRUE(write_file_atomic(compact, "old", {.fsync = false, .mode = 0644}).ok());
  ASSERT_TRUE(write_secret_record(compact, rec, Layout::Compact).ok());
  EXPECT_EQ(read_file(compact).bytes, R"({"token":"ab","port":38890,"pairedAt":7})");
  EXPECT_EQ(tavix::testing::file_mode(compact), 0600u) << "a file left open is replaced by a private one";

  // A folder in the file's place: the system's text, nothing written.
  fs::create_directories(d / "busy.json" / "x");
  auto st = write_secret_record(d / "busy.json", rec, Layout::Pretty);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
}

}  // namespace
}  // namespace tavix::http

// The login record, the password rules and the derivation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "mediaweb/auth.h"
#include "mediaweb/hand_record.h"
#include "support/temp_dir.h"
#include "text/base64.h"

namespace tavix::mediaweb {
namespace {

using testing::TempDir;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MediaPassword, RulesInOrder) {
  struct Row {
    std::string password;
    std::string error;  // "" when allowed
  } rows[] = {
      {"", "密码不能为空"},
      {"abc", "密码至少 4 个字符"},
      {"照片视频", ""},  // four characters, twelve bytes
      {"  a ", ""},      // taken as typed, spaces count
      {repeat("a", 512), ""},
      {repeat("a", 513), "密码太长了"},
      {repeat("中", 200), "密码太长了"},  // 600 bytes
  };
  for (const auto& r : rows) {
    Status s = check_media_password(r.password);
    EXPECT_EQ(s.ok() ? "" : s.error(), r.error) << r.password.size();
  }
}

TEST(MediaPassword, NewRecordIsWrittenPrivatelyAndVerifies) {
  TempDir dir;
  auto file = dir.path() / "local" / "deeper" / kAuthFile;
  auto a = new_media_auth("照片视频");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->salt.size(), 24u);
  EXPECT_EQ(a->hash.size(), 44u);
  EXPECT_EQ(a->m, 19456u);
  EXPECT_EQ(a->t, 2u);
  EXPECT_EQ(a->p, 1u);
  ASSERT_TRUE(save_media_auth(file, *a).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = load_media_auth(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *a);
  EXPECT_TRUE(verify_media_password(*back, "照片视频"));
  EXPECT_FALSE(verify_media_password(*back, "照片视"));
  // Each setting draws its own salt.
  auto again = new_media_auth("照片视频");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->salt, a->salt);
  EXPECT_NE(credential_key(*again), credential_key(*a));
}

TEST(MediaPassword, FileTextIsPrettyInKeyOrder) {
  StoredAuth a{"c2FsdA==", "aGFzaA==", 19456, 2, 1};
  EXPECT_EQ(auth_text(a),
            "{\n  \"salt\": \"c2FsdA==\",\n  \"hash\": \"aGFzaA==\",\n  \"m\": 19456,\n  \"t\": 2,\n  \"p\": 1\n}");
  EXPECT_EQ(credential_key(a), "19456:2:1:c2FsdA==:aGFzaA==");
  EXPECT_EQ(credential_key(std::nullopt), "");
}

TEST(MediaPassword, ReadingTheRecord) {
  EXPECT_TRUE(parse_auth(R"({"salt":"s","hash":"h"})"));
  EXPECT_TRUE(parse_auth("\xEF\xBB\xBF\xEF\xBB\xBF{\"salt\":\"s\",\"hash\":\"h\",\"x\":[1]}"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":""})"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s"})"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":"h","salt":"t"})"));
  EXPECT_TRUE(parse_auth(R"({"salt":"s","hash":"h","x":1,"x":2})"));  // repeated unknown key: fine
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":"h","m":"19456"})"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":"h","m":-1})"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":"h","t":4294967296})"));
  EXPECT_FALSE(parse_auth(R"({"salt":"s","hash":"h","p":1.5})"));
  EXPECT_FALSE(parse_auth(R"(["salt"])"));
  EXPECT_FALSE(parse_auth("{"));
  auto full = parse_auth(R"({"salt":"s","hash":"h","m":64,"t":3,"p":2})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->m, 64u);
  EXPECT_EQ(full->t, 3u);
  EXPECT_EQ(full->p, 2u);
  TempDir dir;
  EXPECT_FALSE(load_media_auth(dir.path() / "none.json"));
}

// A record holding only salt and hash verifies with the defaults; bad
// Base64 and parameters outside Argon2id's limits fail every password.
TEST(MediaPassword, VerifyingAgainstHandWrittenRecords) {
  auto made = new_media_auth("secret");
  ASSERT_TRUE(made.ok());
  auto only = parse_auth("{\"salt\":\"" + made->salt + "\",\"hash\":\"" + made->hash + "\"}");
  ASSERT_TRUE(only);
  EXPECT_TRUE(verify_media_password(*only, "secret"));

  auto with = [&](auto change) {
    StoredAuth a = *made;
    change(a);
    return verify_media_password(a, "secret");
  };
  EXPECT_FALSE(with([](StoredAuth& a) { a.salt.pop_back(); }));                 // padding cut
  // Another last symbol with zero trailing bits: a valid encoding of another hash.
  EXPECT_FALSE(with([](StoredAuth& a) { a.hash = a.hash.substr(0, 42) + (a.hash[42] == 'A' ? "E=" : "A="); }));
  // Trailing bits that are not zero: not the encoder's text.
  EXPECT_FALSE(with([](StoredAuth& a) { a.hash[42] = a.hash[42] == 'B' ? 'C' : 'B'; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.salt += "\n"; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.p = 0; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.p = 16777216; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.t = 0; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.m = 7; }));
  EXPECT_FALSE(with([](StoredAuth& a) { a.m = 15; a.p = 2; }));
  // A hash of another length never matches, even where its start would.
  EXPECT_FALSE(with([](StoredAuth& a) {
    auto raw = text::base64_decode<std::string>(a.hash, text::Base64Rule::Canonical);
    a.hash = text::base64_encode(raw->substr(0, 31));
  }));
}

// Records written with other parameters verify with them, as the library's
// one-call derivation gives them, though the lanes are filled on the calling
// thread alone. An area lent to the derivations keeps one mapping for them
// all; a need larger than an area keeps is met without it.
TEST(MediaPassword, OtherParametersAndAKeptArea) {
  using testing::hand_record;
  DeriveArea area;
  EXPECT_EQ(area.bytes(), 0u);
  auto usual = new_media_auth("secret");
  ASSERT_TRUE(usual.ok());
  EXPECT_TRUE(verify_media_password(*usual, "secret", &area));
  const std::size_t usual_bytes = std::size_t{kNewM} * 1024;
  EXPECT_EQ(area.bytes(), usual_bytes);
  EXPECT_FALSE(verify_media_password(*usual, "secreT", &area));
  EXPECT_TRUE(verify_media_password(*usual, "secret", &area));
  EXPECT_EQ(area.bytes(), usual_bytes);

  struct Row {
    std::uint32_t m, t, p;
  } rows[] = {{256, 3, 4}, {64, 1, 8}, {8, 1, 1}, {19456, 1, 2}, {70000, 1, 1}};  // the last: more than kept
  static_assert(70000u * 1024 > kKeptAreaBytes);
  for (const auto& r : rows) {
    StoredAuth a = hand_record("照片 视频", r.m, r.t, r.p);
    ASSERT_FALSE(a.hash.empty()) << r.m;
    EXPECT_TRUE(verify_media_password(a, "照片 视频", &area)) << r.m << " " << r.p;
    EXPECT_TRUE(verify_media_password(a, "照片 视频")) << r.m << " " << r.p;
    EXPECT_FALSE(verify_media_password(a, "照片视频", &area)) << r.m << " " << r.p;
    EXPECT_EQ(area.bytes(), usual_bytes) << r.m;  // neither shrunk nor grown
  }
}

TEST(MediaPassword, SessionTokensAreFreshHex) {
  auto a = new_session_token();
  auto b = new_session_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tavix::mediaweb

// phone.json: the strict reader, the written bytes and mode, and the token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "phone/phone_json.h"
#include "phone/rig.h"
#include "support/temp_dir.h"

namespace tavix::testing {
namespace {

struct PairingFileTest : ::testing::Test {
  PhoneLog log;
  TempDir dir;
  // Only puts the path together. The test of the file modes relies on the folder not existing
  // until the write makes it.
  std::filesystem::path local() const { return dir.path() / "local"; }
  // Stores the bytes as given, replacing the text of the case before, so that broken input reaches
  // the reader unchanged.
  Pairing read_text(const std::string& text) {
    spit(local() / "phone.json", text);
    return phone::phone_read_pairing(local());
  }
};

TEST_F(PairingFileTest, ReadsWhatTheRecordHoldsAndRefusesTheWholeFileOnAnyFault) {
  // An expected value of {} is the default Pairing. A fault leaves nothing behind: 65536 is one
  // more than 16 bits hold, and the good token beside it is dropped too.
  struct Case {
    const char* name;
    std::string text;
    Pairing want;
  } cases[] = {
      {"only the token", R"({"token":"abc"})", {"abc", 0, 0}},
      {"an extra key", R"({"token":"abc","port":38891,"pairedAt":7,"x":[1]})", {"abc", 38891, 7}},
      {"the token twice", R"({"token":"abc","token":"def"})", {}},
      {"a byte-order mark", "\xEF\xBB\xBF{\"token\":\"abc\"}", {}},
      {"a port beyond 16 bits", R"({"token":"abc","port":65536})", {}},
      {"trailing text", R"({"token":"abc"} x)", {}},
      {"a wrong type", R"({"token":5})", {}},
      {"not UTF-8", "{\"token\":\"a\xFF\"}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.text), c.want) << c.name;
  std::filesystem::remove(local() / "phone.json");
  EXPECT_EQ(phone::phone_read_pairing(local()), Pairing{}) << "no file";
  // An empty path stands for having no local folder, and reads like a missing file.
  EXPECT_EQ(phone::phone_read_pairing({}), Pairing{}) << "no local folder";
}

TEST_F(PairingFileTest, WritesPrettyBytesInFieldOrderReadableByTheUserOnly) {
  ASSERT_TRUE(phone::phone_write_pairing(local(), Pairing{"ab", 38890, 1700000000}).ok());
  // The comparison is byte for byte: two spaces of indent and no line break at the end.
  EXPECT_EQ(slurp(local() / "phone.json"), "{\n  \"token\": \"ab\",\n  \"port\": 38890,\n  \"pairedAt\": 1700000000\n}");
  struct stat st{};
  ASSERT_EQ(::stat((local() / "phone.json").c_str(), &st), 0);
  // The mask keeps only the permission bits, since st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(local().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder the write made is private too";
  EXPECT_EQ(phone::phone_read_pairing(local()), (Pairing{"ab", 38890, 1700000000}));
}

TEST_F(PairingFileTest, AFailedWriteIsLoggedAndReturned) {
  // A folder in the way makes the write fail for any user, root included, which taking away
  // permissions would not.
  std::filesystem::create_directories(local() / "phone.json");  // a folder where the file goes
  auto st = phone::phone_write_pairing(local(), Pairing{"ab", 0, 0});
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(log.has("[phone] 无法写入配对文件："));
  EXPECT_TRUE(phone::phone_write_pairing({}, Pairing{"ab", 0, 0}).ok()) << "no folder: nothing to write";
}

TEST_F(PairingFileTest, TheTokenIsTwoLowerCaseHexDigitsPerByte) {
  // A predictable source: the bytes 10, 0xA1 and 0xA2 must become 0aa1a2. The first is below 16,
  // so the test fails if its leading zero is lost.
  auto fixed = [](unsigned char* out, std::size_t n) -> Status {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i == 0 ? 10 : 0xA0 + i);
    return {};
  };
  auto t = phone::new_token(fixed);
  ASSERT_TRUE(t.ok());
  // 64 digits at two per byte means that 32 bytes were asked for.
  EXPECT_EQ(t->size(), 64u);
  EXPECT_EQ(t->substr(0, 6), "0aa1a2");
  auto sys = phone::new_token();
  ASSERT_TRUE(sys.ok());
  EXPECT_EQ(sys->size(), 64u);
  EXPECT_EQ(sys->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two tokens from the default source must differ; with 32 random bytes a chance match is out of
  // the question.
  EXPECT_NE(*sys, *phone::new_token());
}

}  // namespace
}  // namespace tavix::testing

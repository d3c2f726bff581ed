// Records read back from the feature files and fetched replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/strict.h"
#include "records/clip.h"
#include "records/downloads.h"
#include "records/icons.h"
#include "records/sync.h"
#include "records/update.h"
#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::FailsWith;

// An entry may come as an object, where unknown keys such as `extra` are skipped, or as an array
// whose places stand for the fields in order. Both forms appear in the one list read here.
TEST(ClipFile, ReadingRules) {
  auto list = read_json_text<std::vector<ClipEntry>>(
      R"([{"id":"a","kind":"text","extra":1},["b","files","x\ny",["x","y"],0,0,2]])");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // Keys left out of the object take the field's default, here an empty list and false, so a short
  // entry still reads.
  EXPECT_EQ((*list)[0].files, std::vector<std::string>{});
  EXPECT_FALSE((*list)[0].fav);
  // The array form may stop early. The seventh place is `size`, hence the 2, and what would follow
  // it keeps its default.
  EXPECT_EQ((*list)[1].size, 2u);
  struct Bad {
    const char* text;
    std::initializer_list<std::string_view> pieces;
  } bads[] = {
      {R"([{"w":"1"}])", {"invalid type"}},
      {R"([{"id":"a","id":"b"}])", {"duplicate field `id`"}},
      {R"(["x"])", {"expected struct ClipEntry"}},
      {R"([["","","",[],0,0,0,"",0,0,false,1]])", {"parse error"}},
      {"\xEF\xBB\xBF[]", {"parse error"}},
  };
  // Each text breaks one rule: a number where a string belongs in `w`, a repeated key, a bare
  // string as an entry, an array of twelve places, and a byte order mark before the list. The
  // pieces are only parts of the message, so the position an error may add is not fixed here.
  for (const auto& c : bads) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(FailsWith(read_json_text<std::vector<ClipEntry>>(c.text), c.pieces));
  }
  // An empty list stays on one line even in the indented layout.
  EXPECT_EQ(write_pretty(std::vector<ClipEntry>{}), "[]");
}

TEST(ClipHash, FnvOverKindZeroAndContent) {
  // FNV-1a of the bytes "text\0abc", computed by hand from the standard
  // offset basis and prime.
  EXPECT_EQ(clip_content_hash("text", "abc"), "e35635b9a3febbee");
  // The kind goes into the hash ahead of the content, so the same characters copied as text and as
  // files get different hashes.
  EXPECT_NE(clip_content_hash("text", "a\nb"), clip_content_hash("files", "a\nb"));
  EXPECT_EQ(clip_content_hash("", ""), "af63bd4c8601b7df");  // FNV-1a of one zero byte
}

// Sameness needs kind, hash and content to agree all at once. Each refusal below changes just one
// of the three and leaves the others equal.
TEST(ClipHash, EqualHashesMergeOnlyWhenTheContentIsEqual) {
  std::string h = clip_content_hash("text", "abc");
  EXPECT_TRUE(clip_same_content("text", h, "abc", "text", h, "abc"));
  // A (forged) equal hash over different content must not merge two clips.
  EXPECT_FALSE(clip_same_content("text", h, "abc", "text", h, "abd"));
  EXPECT_FALSE(clip_same_content("text", h, "abc", "files", h, "abc"));
  // The hash handed in counts as it stands: kind and content are equal here, yet the differing
  // hash alone keeps the clips apart.
  EXPECT_FALSE(clip_same_content("text", h, "abc", "text", clip_content_hash("text", "x"), "abc"));
}

// The code is written as eight upper-case hex digits padded with zeros, so 0xAB becomes
// 0x000000AB. It stands alone when the platform has no message and follows in brackets when it has
// one.
TEST(ClipText, PlatformErrorForm) {
  EXPECT_EQ(fmt_platform_error("", 0x80004005u), "0x80004005");
  EXPECT_EQ(fmt_platform_error("未指定的错误", 0x80004005u), "未指定的错误 (0x80004005)");
  EXPECT_EQ(fmt_platform_error("", 0xABu), "0x000000AB");
}

TEST(UpdateRecords, ReplyAndFile) {
  auto none = read_json_text<UpdateResp>(R"({"update":null})");
  ASSERT_TRUE(none.ok());
  // An explicit null and a missing key both read as an empty optional: `update` is null in the
  // reply and `latest` is not there at all.
  EXPECT_FALSE(none->update.has_value());
  EXPECT_FALSE(none->latest.has_value());
  auto rel = read_json_text<UpdateResp>(R"({"update":{"version":"1.2.0","url":"u"},"latest":"1.2.0"})");
  ASSERT_TRUE(rel.ok());
  // A release without size and hash still reads, so code that uses them has to expect 0 and an
  // empty string.
  EXPECT_EQ(rel->update->size, 0u);
  EXPECT_EQ(rel->update->sha256, "");
  EXPECT_TRUE(FailsWith(read_json_text<UpdateResp>(R"({"update":"1.2"})"), {"expected struct Release"}));
  // An array is taken as the positional form of the reply, so the 1 lands in the place of `update`
  // and fails there as a release.
  EXPECT_TRUE(FailsWith(read_json_text<UpdateResp>("[1]"), {"expected struct Release"}));
  Persisted p;
  // What the indented writer puts out must read back to an equal record. The compact text below
  // then fixes the key order, and shows that an absent `info` is written as null and not left out.
  auto back = read_json_text<Persisted>(write_pretty(p));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, p);
  EXPECT_EQ(write_compact(p), R"({"info":null,"latest":"","path":"","checkedAt":0})");
}

TEST(DownloadAndIconRecords, Reading) {
  auto d = read_json_text<Download>(R"({"id":"d1","state":"done"})");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->endedAt, 0u);
  EXPECT_EQ(d->error, "");
  EXPECT_TRUE(FailsWith(read_json_text<Download>("\"d\""), {"expected struct Download"}));
  // The cache is an object keyed by address, so its keys are data and only the values are checked
  // as entries.
  auto cache = read_json_text<IconCache>(R"({"https://a/":{"sha":"0123456789abcdef","at":5,"pinned":true}})");
  ASSERT_TRUE(cache.ok());
  EXPECT_TRUE(cache->at("https://a/").pinned);
  EXPECT_TRUE(FailsWith(read_json_text<IconCache>(R"({"k":"v"})"), {"expected struct IconEntry"}));

  // These records are read from an already parsed value and not from text, which is the other way
  // into the same field rules.
  auto push = [](const char* arr) {
    return read_json_value<std::vector<PhoneIconPush>>(json::parse(arr));
  };
  EXPECT_TRUE(push(R"([{"url":"u","hash":"h","b64":"AA=="}])").ok());
  EXPECT_TRUE(FailsWith(push(R"([{"url":"u","hash":"h"}])"), {"missing field `b64`"}));
  // The positional form needs exactly three places here because `b64` has no default: four are
  // refused as well as two.
  EXPECT_TRUE(FailsWith(push(R"([["a","b","c","d"]])"), {"invalid length 4"}));
  EXPECT_TRUE(FailsWith(push(R"([["a","b"]])"), {"invalid length 2, expected struct PhoneIconPush with 3 elements"}));
}

// All fields have defaults, so even an empty array gives a record, but a byte order mark is not
// skipped and a bare number is no record.
TEST(SyncMetaFile, NoMarkIsDroppedAndNothingIsRequired) {
  auto m = read_json_text<SyncMeta>(R"({"serverRev":-3,"status":"connected"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->serverRev, -3);
  EXPECT_FALSE(read_json_text<SyncMeta>("\xEF\xBB\xBF{}").ok());
  EXPECT_TRUE(FailsWith(read_json_text<SyncMeta>("1"), {"expected struct SyncMeta"}));
  EXPECT_TRUE(read_json_text<SyncMeta>("[]").ok());
  // The number is 2^63, one more than a signed 64-bit integer can hold. It has to fail and not
  // wrap round to a negative count.
  EXPECT_FALSE(read_json_text<SyncMeta>(R"({"peers":9223372036854775808})").ok());
}

TEST(AgentFile, CompactGenericValueInByteOrder) {
  // Built in any order, written in the byte order of its keys, one line.
  json v;
  v["version"] = "0.3.14";
  v["url"] = "http://127.0.0.1:51234";
  // The token is 64 characters, "ab" 32 times, and has to match the one in the fixture.
  std::string token;
  for (int i = 0; i < 32; ++i) token += "ab";
  v["token"] = token;
  v["startedAt"] = 1718000000;
  v["port"] = 51234;
  v["pid"] = 4242;
  // The comparison is of whole files, so a line break at the end of the fixture would fail it. A
  // fixture that can't be opened reads as empty text and fails too.
  EXPECT_EQ(tavix::testing::compact_text(v), testing::fixture("agent.json"));
}

}  // namespace
}  // namespace tavix

// The icon cache: hashing, sniffing, site keys, the icons.json reader and
// its one writer.
#include <cctype>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "icon/cache.h"
#include "icon_test_util.h"
#include "support/temp_dir.h"

namespace tavix::icon {
namespace {
using nlohmann::json;
using namespace icon::testing;
using tavix::testing::TempDir;

// The hash is sixteen lower-case hex digits over all the bytes. The single zero byte must differ
// from the empty string, and it needs the (1, '\0') constructor because a plain literal would end
// at the zero.
TEST(IconCacheTest, FnvVectorsAndHashForm) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "cbf29ce484222325"}, {"a", "af63dc4c8601ec8c"}, {"foobar", "85944171f73967e8"},
      {std::string(1, '\0'), "af63bd4c8601b7df"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(icon_file_hash(in), out);
  for (const char* good : {"0123456789abcdef", "0123456789ABCDEF", "0123456789AbCdEf"})
    EXPECT_TRUE(is_icon_hash(good)) << good;
  // These are one digit short, one too long, a path, or hold a character that is not a hex digit.
  // The check matters because the hash becomes a file name in the icons folder.
  for (const char* bad : {"0123456789abcde", "0123456789abcdef0", "0123456789ABCDE", "0123456789ABCDEF0",
                          "../../etc/passwd", "0123456789abcdeg", "0123456789ABCDEG", "0123456789abcd f"})
    EXPECT_FALSE(is_icon_hash(bad)) << bad;
}

// The type comes from the leading bytes alone. For SVG a byte order mark and white space may come
// first, and the tag is matched in lower case only. With 252 spaces "<svg" ends at byte 256 and is
// found; with 253 it ends at 257 and is not.
TEST(IconCacheTest, SniffTable) {
  const std::pair<std::string, const char*> cases[] = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {kGif, "image/gif"},
      {"RIFF1234WEBPx", "image/webp"},
      {"RIFF1234WEBP", "none"},  // twelve bytes are not enough
      {std::string("\0\0\1\0", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"\xEF\xBB\xBF\n\n  \t<svg xmlns='x'/>", "image/svg+xml"},
      {std::string(252, ' ') + "<svg", "image/svg+xml"},
      {std::string(253, ' ') + "<svg", "none"},  // the tag must lie inside the first 256 bytes
      {"<SVG>", "none"},
      {"<?xml version='1.0'?>", "image/svg+xml"},
      {"<!DOCTYPE svg>", "image/svg+xml"},
      {"<!DOCTYPE html><html>", "none"},
      {"", "none"},
      {"B", "none"},
  };
  // "none" stands for an empty result, so both outcomes fit in one table.
  for (const auto& [bytes, mime] : cases) EXPECT_EQ(sniff_image_mime(bytes).value_or("none"), mime) << bytes.substr(0, 20);
  EXPECT_EQ(icon_data_url("image/gif", "GIF89a"), "data:image/gif;base64,R0lGODlh");
}

TEST(IconCacheTest, SiteKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"  HTTPS://Example.COM:443  ", "https://example.com/"},
      {"http://example.com:80", "http://example.com/"},
      {"example.com", "none"},
      {"localhost:3000", "https://localhost:3000"},
      {"ftp://host/a", "https://ftp://host/a"},
      {"", "none"},
      {"icons/a.png", "none"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(icon_url_key(in).value_or("none"), out) << in;
}

// The reader takes a file whole or not at all: one bad entry, repeated key or trailing word yields
// an empty map. An entry may be an object, where keys can be missing or unknown, or an array of
// exactly five values.
TEST(IconCacheTest, ReaderTable) {
  TempDir dir;
  const IconEntry full{"0011223344556677", "image/png", "https://a/i.png", 5, true};
  struct Case {
    const char* name;
    std::string text;
    size_t entries;
  };
  const Case cases[] = {
      {"empty object", "{}", 0},
      {"array", "[]", 0},
      {"bom", "\xEF\xBB\xBF{\"k\":{\"sha\":\"1\"}}", 0},
      {"repeated key", R"({"k":{"sha":"1","sha":"2"}})", 0},
      {"repeated site", R"({"k":{"sha":"1"},"k":{"sha":"2"}})", 0},
      {"five elements", R"({"k":["0011223344556677","image/png","https://a/i.png",5,true]})", 1},
      {"six elements", R"({"k":["a","b","c",1,true,6]})", 0},
      {"sha only", R"({"k":{"sha":"1"}})", 1},
      {"unknown keys skipped", R"({"k":{"sha":"1","x":[1,{"y":2}]}})", 1},
      {"wrong type", R"({"k":{"at":"5"}})", 0},
      {"trailing text", R"({"k":{"sha":"1"}} x)", 0},
      {"not json", "{", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir.path() / "icons.json", c.text);
    EXPECT_EQ(load_icons_json(dir.path()).size(), c.entries);
  }
  // The array form goes by position: sha, mime, src, at, pinned.
  spit(dir.path() / "icons.json", R"({"k":["0011223344556677","image/png","https://a/i.png",5,true]})");
  EXPECT_EQ(load_icons_json(dir.path()).at("k"), full);
  std::filesystem::remove(dir.path() / "icons.json");
  EXPECT_TRUE(load_icons_json(dir.path()).empty());  // missing
  EXPECT_TRUE(load_icons_json({}).empty());          // no folder
}

TEST(IconCacheTest, WriterKeepsFiveKeysMergesAndKeepsABadFileAside) {
  TempDir dir;
  spit(dir.path() / "icons.json", R"({"a":{"sha":"1"}})");
  // Merging adds "b" and keeps "a". The old entry held only a sha, and it comes back with all five
  // keys, the others at their empty values.
  ASSERT_TRUE(merge_icons_json(dir.path(), {{"b", IconEntry{"2", "image/png", "s", 7, false}}}).ok());
  json j = json::parse(slurp(dir.path() / "icons.json"));
  EXPECT_EQ(j["a"], (json{{"sha", "1"}, {"mime", ""}, {"src", ""}, {"at", 0}, {"pinned", false}}));
  EXPECT_EQ(j["b"]["at"], 7);
  // Checked on the text, since parsing would lose the indentation and the order of the keys.
  std::string text = slurp(dir.path() / "icons.json");
  EXPECT_NE(text.find("\n  \"a\": {\n    \"sha\": \"1\",\n    \"mime\""), std::string::npos) << text;

  // A file that does not parse is not merged. Its content goes to icons.json.bad, and the new file
  // starts with the new entry alone, hence the size of 1.
  spit(dir.path() / "icons.json", "{broken");
  ASSERT_TRUE(merge_icons_json(dir.path(), {{"c", IconEntry{}}}).ok());
  EXPECT_EQ(slurp(dir.path() / "icons.json.bad"), "{broken");
  EXPECT_EQ(json::parse(slurp(dir.path() / "icons.json")).size(), 1u);

  // An empty value from a peer is written as "{}".
  std::filesystem::remove(dir.path() / "icons.json");
  ASSERT_TRUE(save_icons_json_value(dir.path(), json::object()).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "icons.json"));  // nothing changed, nothing written
  ASSERT_TRUE(merge_icons_json(dir.path(), {}).ok());
  EXPECT_EQ(save_icons_json_value({}, json::object()).error(), "找不到配置目录");
  EXPECT_EQ(write_icon_file({}, "0011223344556677", "x").error(), "找不到配置目录");
  // A value that is not an entry makes the save fail.
  EXPECT_FALSE(save_icons_json_value(dir.path(), json{{"k", 5}}).ok());
  EXPECT_EQ(load_icons_json_value(dir.path()), json::object());
  spit(dir.path() / "icons.json", "[1,2]");
  // This loader returns the JSON as it stands, even an array, where load_icons_json() would give
  // an empty map.
  EXPECT_EQ(load_icons_json_value(dir.path()), json::array({1, 2}));
}

// Names that are not hashes are left out of the result without an error, and so is a well-formed
// hash that has no file. The hash asked for twice appears once, because the result is a map.
TEST(IconCacheTest, BlobsReadOnlyHashNamedFiles) {
  TempDir dir;
  std::string h = icon_file_hash(kPng);
  ASSERT_TRUE(write_icon_file(dir.path(), h, kPng).ok());
  EXPECT_FALSE(write_icon_file(dir.path(), "../x", kPng).ok());
  spit(dir.path() / "secret", "top");
  auto blobs = read_icon_blobs(dir.path(), {h, h, "../secret", "../x", "ffffffffffffffff"});
  EXPECT_EQ(blobs, (std::map<std::string, std::string>{{h, base64_encode(kPng)}}));
  // Two sites with one icon share its file.
  ASSERT_TRUE(write_icon_file(dir.path(), h, kPng).ok());
  // Counts the files in the folder: writing the same hash again must not add a second one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "icons"), {}), 1);
  // A hash written in capitals names the same file, for reading and writing.
  std::string upper = h;
  // The cast to unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made of digits alone would have no capitals, and the checks below would then prove
  // nothing.
  ASSERT_NE(upper, h);
  // The result is keyed by the spelling the caller used, not by the name of the file, so a caller
  // can look up what it asked for.
  EXPECT_EQ(read_icon_blobs(dir.path(), {upper}), (std::map<std::string, std::string>{{upper, base64_encode(kPng)}}));
  ASSERT_TRUE(write_icon_file(dir.path(), upper, kPng).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "icons"), {}), 1);
}

// Overlapping writers, each adding its own keys, end with the union; a
// reader at the same time always sees a whole file.
TEST(IconCacheTest, OverlappingWritersKeepTheUnion) {
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done.load()) {
      // An empty read is passed over, because the file does not exist until the first writer is
      // done. Any other text must be complete JSON, and accept() tests that without throwing.
      std::string t = slurp(dir.path() / "icons.json");
      if (!t.empty() && !json::accept(t)) partial.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&, w] {
      // ASSERT_TRUE returns from this lambda only, so a failed write ends one writer and the
      // others go on.
      for (int i = 0; i < 25; ++i) {
        std::string key = "https://w" + std::to_string(w) + "-" + std::to_string(i) + "/";
        // Odd writers save a JSON value and even ones merge entries, so the two ways of writing
        // must also keep each other's keys.
        if (w % 2)
          ASSERT_TRUE(save_icons_json_value(dir.path(), json{{key, {{"sha", "1"}}}}).ok());
        else
          ASSERT_TRUE(merge_icons_json(dir.path(), {{key, IconEntry{"2", "", "", 1, false}}}).ok());
      }
    });
  // The writers are joined before done is set, so the reader keeps checking until the last write
  // is over.
  for (auto& t : writers) t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  // Six writers with 25 keys each make 150.
  EXPECT_EQ(load_icons_json(dir.path()).size(), 150u);
}

}  // namespace
}  // namespace tavix::icon

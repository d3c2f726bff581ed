/*
 * Checks how typed words, a category tab and a limit become the calls a search engine receives,
 * and how a path becomes a hit with its name, folder, kind and metadata. The early tests call the
 * helpers directly, and the path test uses real files in a temporary folder. The last two run a
 * whole FileSearch on a ScriptedEngine, made by a factory the search calls only when it needs an
 * engine, and read back what that engine recorded.
 */
#include "filesearch/query.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "filesearch/file_search.h"
#include "filesearch/scripted_engine.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace tavix::filesearch {
namespace {
namespace fs = std::filesystem;

// Keeps empty pieces: "a;;b" gives three and "" gives one, so a stray separator in the extension
// list would show up in the counts below.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto end = s.find(sep, start);
    out.emplace_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

TEST(BuildQuery, CategoriesAddFilesOnlyAndTheirExtensions) {
  // The user's own spacing survives, both the leading space and the double one; the filter is only
  // appended.
  EXPECT_EQ(build_query(" holiday  photo", "image"),
            " holiday  photo file: ext:jpg;jpeg;jfif;png;gif;bmp;webp;ico;svg;tif;tiff;heic;heif;avif;psd;raw;cr2;"
            "nef;arw;dng;tga");
  EXPECT_EQ(build_query("x", "app"), "x file: ext:exe;msi;msp;com;scr;cpl;lnk;msix;appx;dll;sys");
  for (const char* cat : {"all", "fav", "nope", ""}) EXPECT_EQ(build_query("a b", cat), "a b") << cat;

  std::string other = build_query("q", "other");
  // Has to stop the test on failure, since the substr below throws when the string is shorter than
  // the prefix.
  ASSERT_EQ(other.rfind("q file: !ext:", 0), 0u) << other;
  auto exts = split(other.substr(std::string("q file: !ext:").size()), ';');
  // "other" excludes the extensions of the named categories, so adding one to a category changes
  // this count.
  EXPECT_EQ(exts.size(), 162u);
  EXPECT_EQ(exts.front(), "txt");
  EXPECT_EQ(exts.back(), "sys");
  EXPECT_EQ(std::set<std::string>(exts.begin(), exts.end()).size(), 162u) << "an extension in two rows";
}

TEST(WantsPath, TwoWordsOrAskedForQuotesHoldOneWord) {
  struct Case {
    std::string q;
    bool match_path, want;
  } cases[] = {
      {"report final", false, true},
      {"\"report final\"", false, false},
      {"report\u3000final", false, true},      // the ideographic space ends a word
      {"\"report\u3000final\"", false, false},
      {"  report  ", false, false},
      {"a\"b c\"d", false, false},
      {"report", true, true},
      {"", false, false},
  };
  // Spaces at the ends make no second word, and a quote opened in mid-word still shields the space
  // after it, so a"b c"d counts as one word. An explicit match_path wins even for a single word.
  for (const auto& c : cases) EXPECT_EQ(wants_path(c.q, c.match_path), c.want) << c.q;
}

TEST(ClampLimit, OneToAThousandAbsentIs200) {
  EXPECT_EQ(clamp_limit(0u), 1u);
  EXPECT_EQ(clamp_limit(5000u), 1000u);
  EXPECT_EQ(clamp_limit(1000u), 1000u);
  EXPECT_EQ(clamp_limit(std::nullopt), 200u);
}

TEST(FileKind, ExactLowerCaseExtensionsOfThePreviewRows) {
  EXPECT_EQ(file_kind_of_ext("jpg"), "image");
  // The lookup does not fold case; file_hit_from_path lowers the extension first, which is how
  // photo.JPG below still becomes an image.
  EXPECT_EQ(file_kind_of_ext("JPG"), "other");
  EXPECT_EQ(file_kind_of_ext("gz"), "other");
  EXPECT_EQ(file_kind_of_ext("pdf"), "other");
  EXPECT_EQ(file_kind_of_ext(""), "other");
  EXPECT_EQ(file_kind_of_ext("md"), "text");
  EXPECT_EQ(file_kind_of_ext("opus"), "audio");
  EXPECT_EQ(file_kind_of_ext("m2ts"), "video");
}

TEST(FileCategoryList, TenTabsFavouritesLastInTheCallersLanguage) {
  auto zh = file_category_list();
  ASSERT_EQ(zh.size(), 10u);
  EXPECT_EQ(zh.front(), (FileCategory{"all", "全部"}));
  EXPECT_EQ(zh.back(), (FileCategory{"fav", "收藏"}));
  // The override outlives this test, so it is set back right after the one English call. The list
  // above expects Chinese without asking for it.
  LANG_OVERRIDE = LangOverride::English;
  auto en = file_category_list();
  LANG_OVERRIDE = LangOverride::Chinese;
  EXPECT_EQ(en.back(), (FileCategory{"fav", "Favourite"}));
  EXPECT_EQ(en[2], (FileCategory{"image", "Image"}));
}

TEST(FileHitFromPath, SplitAtTheLastSlashMetadataFollowed) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "data");
  std::ofstream(d / "data" / "photo.JPG") << "12345";
  std::ofstream(d / "old.txt") << "x";
  // Sets access and modification time to 365 days before the epoch, a negative second count.
  struct timespec times[2] = {{-86400 * 365, 0}, {-86400 * 365, 0}};  // 1969
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "old.txt").c_str(), times, 0), 0);

  FileHit photo = file_hit_from_path((d / "data" / "photo.JPG").string());
  EXPECT_EQ(photo.name, "photo.JPG");
  EXPECT_EQ(photo.dir, (d / "data").string());
  EXPECT_EQ(photo.ext, "jpg");
  EXPECT_EQ(photo.kind, "image");
  EXPECT_EQ(photo.size, 5u);
  EXPECT_GT(photo.modified, 0);
  EXPECT_FALSE(photo.missing);

  // Trailing slashes are ignored when splitting off name and folder, but path keeps them exactly
  // as given.
  const std::string with_slash = (d / "data").string() + "//";
  FileHit folder = file_hit_from_path(with_slash);
  EXPECT_EQ(folder.name, "data");
  EXPECT_EQ(folder.dir, d.string());
  EXPECT_EQ(folder.path, with_slash);
  EXPECT_TRUE(folder.isDir);
  EXPECT_EQ(folder.kind, "other");
  EXPECT_EQ(folder.size, 0u);

  // The root has no parent to split off, so it is its own name with an empty dir, while its direct
  // children get "/" as dir.
  FileHit root = file_hit_from_path("/");
  EXPECT_EQ(root.name, "/");
  EXPECT_EQ(root.dir, "");
  EXPECT_TRUE(root.isDir);
  EXPECT_EQ(file_hit_from_path("/etc").dir, "/");

  FileHit gone = file_hit_from_path((d / "gone.mp3").string());
  // Name, extension and kind come from the path text alone, so a vanished file still shows as
  // audio; size and time are 0 and the last flag marks it missing.
  EXPECT_EQ(gone, (FileHit{"gone.mp3", d.string(), (d / "gone.mp3").string(), "mp3", "audio", 0, 0, false, true}));

  EXPECT_EQ(file_hit_from_path((d / "old.txt").string()).modified, 0) << "before 1970 reads as no time";
}

// A blank query answers no hits at once and never starts the search thread.
TEST(RunFileSearch, ABlankQueryAsksNothing) {
  int made = 0;
  FileSearch search({[&made] {
                       ++made;
                       return std::make_unique<ScriptedEngine>(nullptr);
                     },
                     nullptr, std::nullopt, "CP1252"});
  // Space, tab and the ideographic space all count as blank.
  auto r = search.run_file_search(" \t\u3000 ", "all", true, 50u, Requester::Panel);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, FileSearchResult{});
  EXPECT_FALSE(search.bridge().started());
  EXPECT_EQ(made, 0);
}

// The query as the engine gets it: built for the tab, path matching from
// the untrimmed words, the limit clamped.
TEST(RunFileSearch, TheEngineGetsTheBuiltQuery) {
  // Borrowed from the search, which owns the engine; it is set only once the factory has run and
  // must be read while the search is alive.
  ScriptedEngine* engine = nullptr;
  FileSearch search({[&engine] {
                       auto e = std::make_unique<ScriptedEngine>([](const std::string&, bool) { return ScriptedAnswer{}; });
                       engine = e.get();
                       return e;
                     },
                     nullptr, std::nullopt, "CP1252"});
  // Two words turn path matching on and the absent limit becomes 200. The ends are trimmed before
  // the engine sees the query, yet the inner double space stays.
  ASSERT_TRUE(search.run_file_search(" holiday  photo ", "fav", false, std::nullopt, Requester::Panel).ok());
  // The quotes make one word, so path matching is off, and a limit of 0 is raised to 1.
  ASSERT_TRUE(search.run_file_search("\"a b\"", "all", false, 0u, Requester::Panel).ok());
  auto rec = engine->record();
  std::vector<std::string> sets;
  // Compares only these three setters, in the order they were called, so other recorded calls
  // cannot break the test.
  for (const auto& line : rec)
    if (line.rfind("set_search", 0) == 0 || line.rfind("set_max", 0) == 0 || line.rfind("set_match_path", 0) == 0)
      sets.push_back(line);
  EXPECT_EQ(sets, (std::vector<std::string>{"set_search holiday  photo", "set_max 200", "set_match_path 1",
                                            "set_search \"a b\"", "set_max 1", "set_match_path 0"}));
}

}  // namespace
}  // namespace tavix::filesearch

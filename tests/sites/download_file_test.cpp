/*
 * Checks how a suggested download name becomes a reserved file on disk. The name is first reduced
 * to a plain one, then numbered if it is taken and cut to fit kMaxFileNameBytes; the DownloadName
 * tests cover those steps as string functions. The DownloadFile tests call create_download_file on
 * a temporary folder, where existing entries, working-file suffixes and racing threads decide
 * which number is used. Success there means that an empty file already holds the returned path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/fileio.h"
#include "sites/download_file.h"
#include "support/temp_dir.h"

namespace tavix::sites {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next line runs. An existing file is truncated first.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(DownloadName, SuggestedNamesBecomePlainNamesInTheFolder) {
  struct Case {
    std::string suggested, name;
  };
  // Only the text after the last slash counts: "../../.bashrc" leaves ".bashrc", whose leading dot
  // turns into "_". When nothing usable is left, as for "dir/" or "..", the answer is "download".
  // The NUL case passes its length, 7, because a bare literal would end at the NUL.
  for (const Case& c : std::vector<Case>{
           {"report.pdf", "report.pdf"},
           {"../../.bashrc", "_bashrc"},
           {"a/b/.profile", "_profile"},
           {".", "download"},
           {"..", "download"},
           {"", "download"},
           {"dir/", "download"},
           {std::string("a\0b.txt", 7), "a_b.txt"},
           {"报告 v2.pdf", "报告 v2.pdf"},
       })
    EXPECT_EQ(download_base_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, NumbersGoBeforeTheExtension) {
  struct Case {
    std::string name;
    int n;
    std::string out;
  };
  // Number 0 leaves the name alone. A ".tar.gz" pair moves as one extension, in capitals too,
  // while "v1.2.zip" gives up only ".zip".
  for (const Case& c : std::vector<Case>{
           {"report.pdf", 0, "report.pdf"},
           {"report.pdf", 1, "report (1).pdf"},
           {"report.pdf", 12, "report (12).pdf"},
           {"README", 2, "README (2)"},
           {"archive.tar.gz", 1, "archive (1).tar.gz"},
           {"ARCHIVE.TAR.XZ", 1, "ARCHIVE (1).TAR.XZ"},
           {"x.tar", 1, "x (1).tar"},
           {"v1.2.zip", 3, "v1.2 (3).zip"},
           {"_hidden", 1, "_hidden (1)"},
       })
    EXPECT_EQ(numbered_name(c.name, c.n), c.out) << c.name << " " << c.n;
}

TEST(DownloadName, LongNamesAreCutOnACharacterToFitTheFolder) {
  // 100 three-byte characters: 300 bytes.
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "报";
  std::string cut = numbered_name(stem + ".pdf", 7);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_EQ(cut.substr(cut.size() - 8), " (7).pdf");
  // The suffix " (7).pdf" takes 8 bytes and only three-byte characters stand before it, so a
  // remainder would mean a split character.
  EXPECT_EQ((cut.size() - 8) % 3, 0u) << "cut inside a character";
  EXPECT_LE(numbered_name(stem, 0).size(), kMaxFileNameBytes);
  // An "extension" that is most of the name is cut as part of it.
  std::string odd = "a." + std::string(300, 'x');
  EXPECT_EQ(numbered_name(odd, 1).size(), kMaxFileNameBytes);
  EXPECT_EQ(numbered_name(odd, 1).substr(kMaxFileNameBytes - 4), " (1)");
}

TEST(DownloadFile, AnExistingFileKeepsItsBytesAndTheDownloadTakesTheNextFreeName) {
  testing::TempDir dir;
  fs::path folder = dir.path() / "Downloads";
  // A folder that is missing is made.
  auto first = create_download_file(folder, "report.pdf");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, folder / "report.pdf");
  EXPECT_EQ(fs::file_size(*first), 0u);

  put(folder / "report.pdf", "the user's own bytes");
  put(folder / "report (1).pdf", "older download");
  // A dangling link counts as taken: creating through it would make a file
  // elsewhere.
  fs::create_symlink(dir.path() / "nowhere", folder / "report (2).pdf");
  // Numbers 0, 1 and 2 are held by a file, a file and a link, so the search must stop at 3.
  auto next = create_download_file(folder, "report.pdf");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(*next, folder / "report (3).pdf");
  EXPECT_EQ(read_file(folder / "report.pdf").bytes, "the user's own bytes");
  EXPECT_EQ(read_file(folder / "report (1).pdf").bytes, "older download");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(fs::file_size(*next), 0u);

  // A folder (or anything) of the name is taken too.
  fs::create_directory(folder / "data");
  auto beside = create_download_file(folder, "data");
  ASSERT_TRUE(beside.ok()) << beside.error();
  EXPECT_EQ(*beside, folder / "data (1)");
}

TEST(DownloadFile, TheEnginesFilesBesideADownloadMustBeFreeToo) {
  testing::TempDir dir;
  const std::vector<std::string> beside = {".wkdownload", ".wkdownload~"};
  put(dir.path() / "report.pdf.wkdownload", "the user's");
  put(dir.path() / "report (1).pdf.wkdownload~", "the user's too");
  // Number 0 fails on its ".wkdownload" neighbour and number 1 on its ".wkdownload~" one, though
  // both plain names are free. Neither rejected name may leave an empty file behind.
  auto p = create_download_file(dir.path(), "report.pdf", beside);
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->filename(), "report (2).pdf");
  EXPECT_FALSE(fs::exists(dir.path() / "report.pdf"));
  EXPECT_FALSE(fs::exists(dir.path() / "report (1).pdf"));
  // No download is named like another one's working file.
  auto w = create_download_file(dir.path(), "x.pdf.wkdownload", beside);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->filename(), "x.pdf_wkdownload");
  auto t = create_download_file(dir.path(), "x.pdf.wkdownload~", beside);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->filename(), "x.pdf_wkdownload~");
  // The working file's name must fit the folder as well.
  auto l = create_download_file(dir.path(), std::string(300, 'l') + ".bin", beside);
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->filename().string().size() + std::string(".wkdownload~").size(), kMaxFileNameBytes);
}

TEST(DownloadFile, RacingDownloadsOfOneNameEachGetAFileOfTheirOwn) {
  testing::TempDir dir;
  put(dir.path() / "f.bin", "mine");
  constexpr int kRacers = 8;
  // Sized before the threads start: each one writes only its own element, so no lock is needed,
  // and the joins come before the first read.
  std::vector<std::string> got(kRacers);
  std::vector<std::thread> ts;
  for (int i = 0; i < kRacers; ++i)
    ts.emplace_back([&, i] {
      auto p = create_download_file(dir.path(), "f.bin");
      got[i] = p.ok() ? p->filename().string() : "error: " + p.error();
    });
  for (auto& t : ts) t.join();
  std::set<std::string> names(got.begin(), got.end());
  // Equal names collapse in the set, so a size of 8 means that no two threads were given the same
  // file.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRacers));
  EXPECT_FALSE(names.count("f.bin"));
  EXPECT_EQ(read_file(dir.path() / "f.bin").bytes, "mine");
}

TEST(DownloadFile, AFolderThatCannotHoldFilesRefusesTheDownload) {
  testing::TempDir dir;
  put(dir.path() / "plain", "a file, not a folder");
  auto r = create_download_file(dir.path() / "plain", "x.txt");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("x.txt"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(dir.path() / "plain").bytes, "a file, not a folder");
}

}  // namespace
}  // namespace tavix::sites

/*
 * Writes files into a temporary folder and checks what preview_text_file answers: text in UTF-8, a
 * binary verdict, a flag for text cut at 256 KiB, the size of the whole file, or an error for
 * anything but a regular file. The second argument names the code page for bytes that are not
 * UTF-8.
 */
#include "filesearch/preview.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavix::filesearch {
namespace {
namespace fs = std::filesystem;

fs::path write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

TEST(PreviewTextFile, TextBinaryAndTheirBounds) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  // A NUL at offset 8192 leaves the file text, one at offset 8191 makes it binary: only the first
  // 8192 bytes decide.
  std::string late_nul(8192, 'a');
  late_nul += '\0';
  std::string early_nul(8191, 'a');
  early_nul += '\0';
  // 1 MiB of three-byte characters: the 256 KiB cut falls inside one.
  std::string wide;
  while (wide.size() < (1u << 20)) wide += "中";
  wide.resize(1u << 20);
  // 262144 = 3 * 87381 + 1, so the cut leaves one lone lead byte, and 262143 bytes remain once it
  // is dropped.
  ASSERT_NE(262144 % 3, 0);

  auto late = preview_text_file(write(d / "late", late_nul).string(), "CP1252");
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_FALSE(late->binary);
  EXPECT_EQ(late->text.size(), 8193u);

  auto early = preview_text_file(write(d / "early", early_nul).string(), "CP1252");
  ASSERT_TRUE(early.ok());
  EXPECT_EQ(*early, (TextPreview{"", false, true, 8192}));

  auto cut = preview_text_file(write(d / "wide", wide).string(), "CP1252");
  ASSERT_TRUE(cut.ok());
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->size, 1u << 20);
  EXPECT_EQ(cut->text, wide.substr(0, 262144 - 262144 % 3)) << "the cut character is dropped, the rest stays UTF-8";

  // A legacy text cut in the middle of a two-byte character loses that
  // half, as a UTF-8 one does, instead of ending in U+FFFD.
  std::string gbk_wide = "a";
  while (gbk_wide.size() < (1u << 19)) gbk_wide += "\xD6\xD0";
  // The leading "a" puts the pairs at odd offsets: 1 + 2 * 131071 = 262143, so byte 262144 is half
  // a pair.
  auto gbk_cut = preview_text_file(write(d / "gbk_wide.txt", gbk_wide).string(), "CP936");
  ASSERT_TRUE(gbk_cut.ok());
  EXPECT_TRUE(gbk_cut->truncated);
  std::string want = "a";
  for (int i = 0; i < (262144 - 1) / 2; i++) want += "中";
  EXPECT_EQ(gbk_cut->text, want);

  auto gbk = preview_text_file(write(d / "gbk.txt", "\xD6\xD0\xCE\xC4\n").string(), "CP936");
  ASSERT_TRUE(gbk.ok());
  // The size counts bytes on disk, 5 here, though the text takes 7 in UTF-8.
  EXPECT_EQ(*gbk, (TextPreview{"中文\n", false, false, 5}));

  auto empty = preview_text_file(write(d / "empty", "").string(), "CP936");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (TextPreview{"", false, false, 0}));
}

TEST(PreviewTextFile, OnlyARegularFileIsOpenedAndNothingWaits) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  auto r = preview_text_file(fifo.string(), "CP1252");  // no writer: opening it would wait for good
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(r.error(), "不是文件");
  // Linux lets a folder be opened read-only, so this refusal has to come from the file type.
  EXPECT_EQ(preview_text_file(dir.path().string(), "CP1252").error(), "不是文件");
  EXPECT_EQ(preview_text_file("/dev/null", "CP1252").error(), "不是文件");
  EXPECT_EQ(preview_text_file((dir.path() / "gone").string(), "CP1252").error(), "读取失败：No such file or directory");
}

}  // namespace
}  // namespace tavix::filesearch

// Local icon references: which texts are local, reading them, the preview
// and the saved form.
#include <gtest/gtest.h>

#include "icon/cache.h"
#include "icon/local_ref.h"
#include "icon_test_util.h"
#include "support/temp_dir.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using tavix::testing::TempDir;
namespace fs = std::filesystem;

TEST(LocalRefTest, WhichTextsAreLocal) {
  TempDir dir;
  spit(dir.path() / "a.png", kPng);
  fs::create_directories(dir.path() / "folder");
  const std::string file = (dir.path() / "a.png").string();
  // The relative form needs a lower-case "icons" followed by a slash or backslash. An absolute
  // path is local when the file exists, and a missing one only with the ending .ico in any case:
  // /no/such.ICO passes and /no/such.png does not. An existing folder is not local.
  const std::pair<std::string, bool> cases[] = {
      {"  icons\\a.png  ", true}, {"icons/a.png", true}, {"Icons\\a.png", false}, {"icons", false},
      {"icons/", true},           {"file:", false},      {"file:/", true},       {"FILE:///x.png", true},
      {"/no/such.ICO", true},     {"/no/such.png", false}, {file, true},        {(dir.path() / "folder").string(), false},
      {"/no/such/图", false},     {"relative/x.ico", false}, {"", false},        {"   ", false},
      {"https://x/i.ico", false}, {"data:image/png;base64,AA", false},
  };
  for (const auto& [in, local] : cases) EXPECT_EQ(is_local_ref(in), local) << in;
}

TEST(LocalRefTest, ReadingAndPreview) {
  TempDir dir;
  const fs::path prog = dir.path() / "prog";
  spit(prog / "icons" / "a.png", kPng);
  spit(prog / "icons" / "sub" / "b.gif", kGif);
  spit(dir.path() / "outside.png", kPng);
  spit(dir.path() / "three", "abc");
  spit(dir.path() / "text.txt", "plain text here");
  // The length of kPng is subtracted so that the whole file, header included, is exactly one byte
  // over the limit. max.png is made the same way to hit the limit itself.
  spit(dir.path() / "big.png", kPng + std::string(kMaxLocalIconBytes + 1 - kPng.size(), 'x'));
  spit(dir.path() / "max.png", kPng + std::string(kMaxLocalIconBytes - kPng.size(), 'x'));
  fs::create_directories(dir.path() / "folder.png");
  const std::string d = dir.path().string();
  const std::string png_url = icon_data_url("image/png", kPng);
  struct Case {
    std::string src;
    std::string preview;
  };
  const Case cases[] = {
      {"  icons\\a.png ", png_url},
      {"icons/sub\\b.gif", icon_data_url("image/gif", kGif)},
      {"icons/../../outside.png", ""},  // no ".." in a relative reference
      {"icons\\..\\..\\outside.png", ""},
      {"Icons/a.png", ""},
      {"FILE://" + d + "/outside.png", png_url},
      {"file://localhost" + d + "/outside.png", png_url},
      {"file://remote.example" + d + "/outside.png", ""},  // only this machine's files
      {"file:", ""},
      {d + "/outside.png", png_url},
      {d + "/three", ""},  // 3 bytes
      {d + "/big.png", ""},  // 4 MiB + 1
      {d + "/folder.png", ""},
      {d + "/text.txt", ""},  // read, but no image
      {d + "/missing.ico", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_preview(c.src, prog), c.preview) << c.src;
  EXPECT_TRUE(read_local_icon(d + "/max.png", prog).has_value());
  // Reading does not judge the content. The same file has an empty preview above because its bytes
  // are no image.
  EXPECT_EQ(read_local_icon(d + "/text.txt", prog).value_or("none"), "plain text here");
  // The same reference gave a preview above, so the missing program folder is the only reason for
  // the refusal.
  EXPECT_FALSE(read_local_icon("icons/a.png", std::nullopt));  // no program folder
  EXPECT_TRUE(program_dir().has_value());
}

TEST(LocalRefTest, SavedForm) {
  TempDir dir;
  spit(dir.path() / "a.png", kPng);
  const std::string file = (dir.path() / "a.png").string();
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"   ", ""},
      {" example.com/i.png ", "https://example.com/i.png"},
      {"DATA:IMAGE/PNG;base64,AA", "DATA:IMAGE/PNG;base64,AA"},
      {"data:text/plain,x", "https://data:text/plain,x"},
      {" icons\\a.png ", "icons\\a.png"},
      {"Icons\\a.png", "https://Icons\\a.png"},
      {"File:///tmp/x.png", "File:///tmp/x.png"},
      {"/no/such/file.ICO", "/no/such/file.ICO"},
      {"/no/such/file.png", "https:///no/such/file.png"},
      {file, file},
      {"x ://y", "x ://y"},
      {"http://x/y.png", "http://x/y.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_icon_ref(in), out) << in;
}

}  // namespace
}  // namespace tavix::icon

// Icons whose few bytes claim a huge picture (a 35-byte GIF of 12000 x 12000
// pixels): the page's web process would decode them whole. The fetch, the
// local reader and the cache reader take none of them.
#include <gtest/gtest.h>

#include "icon/cache.h"
#include "icon/local_ref.h"
#include "icon/refresh.h"
#include "icon/service.h"
#include "icon_test_util.h"
#include "support/picture_bombs.h"
#include "support/temp_dir.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using tavix::testing::TempDir;
namespace fs = std::filesystem;
namespace bombs = tavix::testing;

// Sends short files with oversized claims through the code paths that could accept them and
// expects each path to refuse. The list goes first through icon_image_mime, then through a refresh
// by page link, by fallback and by given address, and through the local reader. The last test uses
// the service with one GIF. HugeIconTest gives every test its own folder and scripted network, and
// an icons folder that stays empty proves that nothing was stored. kSite ends in a slash because
// file names are appended to it and it also serves as the icon's key.
const std::string kSite = "https://a.example/";
constexpr std::uint64_t kNow = 1'700'000'000;

struct Bomb {
  const char* what;
  std::string bytes;
};
// At least one side is over 1024 in each of these. The JPEG breaks the bound by width alone and
// the WebP by height alone, so checking one side is not enough. A negative BMP height means rows
// stored from the top down, so it has to be judged by its absolute value.
std::vector<Bomb> bombs_list() {
  return {{"gif", bombs::gif_claiming(12000, 12000)},
          {"png", bombs::png_claiming(16000, 16000)},
          {"ico holding a large png", bombs::ico_with_png(12000, 12000)},
          {"jpeg", bombs::jpeg_claiming(1025, 10)},
          {"webp", bombs::webp_claiming(10, 1025)},
          {"bmp", bombs::bmp_claiming(5000, -5000)},
          {"gif frame past a small screen", bombs::gif_frame_past_screen(20000, 100, 100)}};
}

TEST(IconImageMime, TheSideBound) {
  // The bound is inclusive: 1024 passes and 1025 is refused, even when the other side is only 16.
  // The refusal is nullopt, the same result as for bytes that are no image.
  EXPECT_EQ(icon_image_mime(bombs::png_claiming(1024, 1024)), "image/png");
  EXPECT_EQ(icon_image_mime(bombs::png_claiming(1025, 16)), std::nullopt);
  EXPECT_EQ(icon_image_mime(bombs::gif_claiming(16, 1024)), "image/gif");
  for (const Bomb& b : bombs_list()) EXPECT_EQ(icon_image_mime(b.bytes), std::nullopt) << b.what;
}

class HugeIconTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedNet net;
  fs::path folder() const { return dir.path() / "icons"; }
  RefreshEnv env() { return RefreshEnv{&net, folder(), dir.path() / "prog"}; }
  // The folder must exist before a test runs, since fs::is_empty throws on a missing path.
  void SetUp() override { fs::create_directories(folder()); }
  bool folder_empty() const { return fs::is_empty(folder()); }
};

TEST_F(HugeIconTest, TheFetchStoresNone) {
  for (const Bomb& b : bombs_list()) {
    // Declared by the page, and as the /favicon.ico fallback.
    net.pages[kSite] = PageFetch{"<link rel=icon href=/i.gif>", kSite};
    net.files[kSite + "i.gif"] = b.bytes;
    EXPECT_FALSE(refresh_one_icon(IconJob{kSite, kSite, std::nullopt}, std::nullopt, env(), kNow)) << b.what;
    net.pages[kSite] = PageFetch{"<p>none</p>", kSite};
    // Clearing the map removes i.gif, so the favicon is the only image left to find in the second
    // round.
    net.files.clear();
    net.files[kSite + "favicon.ico"] = b.bytes;
    EXPECT_FALSE(refresh_one_icon(IconJob{kSite, kSite, std::nullopt}, std::nullopt, env(), kNow)) << b.what;
    // An address the user gave.
    net.files["https://cdn.example/x"] = b.bytes;
    // The page still declares no icon here, so the result depends on the given address alone.
    EXPECT_FALSE(refresh_one_icon(IconJob{kSite, kSite, "https://cdn.example/x"}, std::nullopt, env(), kNow))
        << b.what;
    EXPECT_TRUE(folder_empty()) << b.what;
  }
}

TEST_F(HugeIconTest, TheLocalReaderTakesNone) {
  for (const Bomb& b : bombs_list()) {
    const fs::path file = dir.path() / "local.img";
    spit(file, b.bytes);
    EXPECT_FALSE(refresh_one_icon(IconJob{kSite, kSite, file.string()}, std::nullopt, env(), kNow)) << b.what;
    EXPECT_EQ(icon_preview(file.string(), dir.path() / "prog"), "") << b.what;
    EXPECT_TRUE(folder_empty()) << b.what;
  }
}

TEST_F(HugeIconTest, TheServiceRefusesThemWithItsTexts) {
  auto net_ptr = std::make_shared<ScriptedNet>();
  IconService::Options o;
  o.config = dir.path() / "cfg";
  o.program_folder = dir.path() / "prog";
  o.net = net_ptr;
  o.now = [] { return std::uint64_t{1000}; };
  IconService s(std::move(o));
  const std::string gif = bombs::gif_claiming(12000, 12000);
  net_ptr->pages[kSite] = PageFetch{"<link rel=icon href=/i.gif>", kSite};
  net_ptr->files[kSite + "i.gif"] = gif;
  auto r = s.refresh_icon(kSite);
  ASSERT_FALSE(r.ok());
  // The text says that the icon address did not return a picture and may be a 404 page. An
  // oversized picture gets the same text as an HTML answer.
  EXPECT_EQ(r.error(), "图标地址返回的不是图片（可能是 404 页面）");

  // One a former version stored is not handed to the pages either.
  const std::string h = icon_file_hash(gif);
  // Writing the file and its index entry directly goes around the checks of a fetch. The entry
  // even says image/gif, so an empty answer shows that the bytes are judged again when they are
  // read.
  ASSERT_TRUE(write_icon_file(dir.path() / "cfg", h, gif).ok());
  ASSERT_TRUE(merge_icons_json(dir.path() / "cfg", {{kSite, IconEntry{h, "image/gif", kSite + "i.gif", 1, false}}}).ok());
  EXPECT_TRUE(s.cached_icon_answers({kSite}).empty());
}

}  // namespace
}  // namespace tavix::icon

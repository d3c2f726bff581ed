// SVG pictures decoded by the program started as a child: the same pixels
// as a decode in the process, the SVG loader never mapped in the process
// that asked, and the decode in the process when no child answers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

#if defined(TAVIX_HAVE_GIO) && defined(TAVIX_PROGRAM)
#include "platform/gtk/desktop_apps_gtk.h"

namespace tavix::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Four colours in the quarters of a 96 x 64 picture, the lower right half
// transparent: scaled to fit 48 it is 48 x 32, and a swapped channel, a
// lost alpha or a wrong scale shows in the bytes.
constexpr const char* kSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='64'>"
    "<rect x='0' y='0' width='48' height='32' fill='#ff0000'/>"
    "<rect x='48' y='0' width='48' height='32' fill='#00ff00'/>"
    "<rect x='0' y='32' width='48' height='32' fill='#0000ff'/>"
    "<rect x='48' y='32' width='48' height='32' fill='#ffffff' fill-opacity='0.5'/>"
    "</svg>";

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

bool svg_loader_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  const std::string text = all.str();
  return text.find("pixbufloader-svg") != std::string::npos || text.find("librsvg") != std::string::npos;
}

TEST(SvgChild, SamePixelsAsInProcessAndNoLoaderHere) {
  if (svg_loader_mapped()) GTEST_SKIP() << "the SVG loader was mapped before the test";
  testing::TempDir dir;
  put(dir / "icon.svg", kSvg);
  auto child = make_gtk_desktop_apps(fs::path(TAVIX_PROGRAM));
  auto fitted = child->decode(dir / "icon.svg", 48);
  auto whole = child->decode(dir / "icon.svg", 0);
  EXPECT_FALSE(svg_loader_mapped());

  auto here = make_gtk_desktop_apps();
  auto fitted_here = here->decode(dir / "icon.svg", 48);
  auto whole_here = here->decode(dir / "icon.svg", 0);
  if (!fitted_here) GTEST_SKIP() << "GdkPixbuf has no SVG loader here";
  ASSERT_TRUE(fitted && whole && whole_here);
  EXPECT_EQ(fitted->width, 48u);
  EXPECT_EQ(fitted->height, 32u);
  EXPECT_EQ(whole->width, 96u);
  EXPECT_EQ(whole->height, 64u);
  EXPECT_EQ(fitted->width, fitted_here->width);
  EXPECT_EQ(fitted->height, fitted_here->height);
  EXPECT_EQ(fitted->bgra, fitted_here->bgra);
  EXPECT_EQ(whole->bgra, whole_here->bgra);
  // Top left red, blue-green-red-alpha order.
  EXPECT_EQ(fitted->bgra.substr(0, 4), std::string("\x00\x00\xff\xff", 4));
}

TEST(SvgChild, NoPictureStaysNone) {
  testing::TempDir dir;
  put(dir / "broken.svg", "<svg this is not");
  put(dir / "empty.svg", "");
  auto child = make_gtk_desktop_apps(fs::path(TAVIX_PROGRAM));
  EXPECT_FALSE(child->decode(dir / "broken.svg", 48));
  EXPECT_FALSE(child->decode(dir / "empty.svg", 48));
  EXPECT_FALSE(child->decode(dir / "missing.svg", 48));
}

TEST(SvgChild, DecodedHereWhenTheChildGivesNoAnswer) {
  testing::TempDir dir;
  put(dir / "icon.SVG", kSvg);
  // A decoder that cannot start, and one that ends without a picture's
  // bytes (false exits 1, which a decoder means as "no picture", so a
  // program printing nothing and exiting 0 stands for a broken answer).
  put(dir / "silent.sh", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir / "silent.sh", fs::perms::owner_all);
  auto here = make_gtk_desktop_apps();
  auto expected = here->decode(dir / "icon.SVG", 48);
  if (!expected) GTEST_SKIP() << "GdkPixbuf has no SVG loader here";
  for (const fs::path& decoder : {dir / "no-such-program", dir / "silent.sh"}) {
    SCOPED_TRACE(decoder.string());
    auto got = make_gtk_desktop_apps(decoder)->decode(dir / "icon.SVG", 48);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, expected->width);
    EXPECT_EQ(got->bgra, expected->bgra);
  }
}

}  // namespace
}  // namespace tavix::platform::gtk
#endif

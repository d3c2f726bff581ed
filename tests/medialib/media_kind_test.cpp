/*
 * Checks that media_kind picks image, video or no kind from the text after a name's last dot,
 * ignoring ASCII letter case.
 */
#include "medialib/media_kind.h"

#include <gtest/gtest.h>

namespace tavix::medialib {
namespace {

TEST(MediaKind, Table) {
  for (const char* e : {"jpg", "jpeg", "jfif", "png", "gif", "bmp", "tif", "tiff", "webp", "avif",
                        "heic", "heif"})
    EXPECT_EQ(media_kind(std::string("a.") + e), "image") << e;
  for (const char* e : {"mp4", "m4v", "mkv", "mov", "avi", "wmv", "flv", "mpg", "mpe", "mpeg",
                        "webm", "ogv", "3gp"})
    EXPECT_EQ(media_kind(std::string("a.") + e), "video") << e;
}

// No kind comes from a name whose only dot leads it, an empty or unlisted extension, a trailing
// space, full-width letters or a stray byte.
TEST(MediaKind, NamesWithoutAKind) {
  EXPECT_EQ(media_kind("IMG_01.JPG"), "image");
  EXPECT_EQ(media_kind("x.tar.MKV"), "video");
  EXPECT_EQ(media_kind("..jpg"), "image");  // the last dot is not the first character
  for (const char* n : {".jpg", "jpg", "a.", "a.txt", "a.svg", "a.mp3", "a.jpg ", "a.ｊｐｇ",
                        "a.\xFFjpg", ""})
    EXPECT_EQ(media_kind(n), std::nullopt) << n;
}

}  // namespace
}  // namespace tavix::medialib

#include <gtest/gtest.h>

#include "text/file_name.h"

namespace tavix::text {
namespace {

TEST(FileExtension, LastDot) {
  EXPECT_EQ(file_extension("a.b.C"), "C");
  EXPECT_EQ(file_extension(".bashrc"), "");
  EXPECT_EQ(file_extension("noext"), "");
  EXPECT_EQ(file_extension("..jpg"), "jpg");  // the last dot is not the first character
  EXPECT_EQ(file_extension("a."), "");
}

}  // namespace
}  // namespace tavix::text

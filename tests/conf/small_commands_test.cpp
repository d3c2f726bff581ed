/*
 * Checks that clear_media_password reports success when given a default-constructed Features.
 */
#include "conf/small_commands.h"

#include <gtest/gtest.h>

namespace tavix::conf {
namespace {

TEST(SmallCommands, CommandsThatNeverFail) {
  Features none;
  EXPECT_TRUE(clear_media_password(none).ok());
}

}  // namespace
}  // namespace tavix::conf

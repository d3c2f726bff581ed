/*
 * Checks that one byte array can be lifted out of a JSON payload, with null left in its place, and
 * that doubtful payloads are declined.
 */
#include <gtest/gtest.h>

#include "kernel/byte_arg.h"

namespace tavix::kernel {
namespace {

TEST(SplitByteArg, ReadsTheArrayAndLeavesTheRestWithNull) {
  auto s = split_byte_arg(R"({"book":"[1]","bytes":[0, 7 ,255],"ext":{"a":[1]}})", "bytes");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bytes, (std::vector<uint8_t>{0, 7, 255}));
  EXPECT_EQ(s->rest, R"({"book":"[1]","bytes":null,"ext":{"a":[1]}})");
}

TEST(SplitByteArg, LeavesEverythingElseToTheOrdinaryReader) {
  // Each of these is read (and, where wrong, refused) by the ordinary reader.
  for (std::string payload : {R"({"bytes":[256]})", R"({"bytes":[01]})", R"({"bytes":[1,]})", R"({"bytes":[1.5]})",
                              R"({"bytes":"x"})", R"({"other":[1]})", R"([1,2])", R"({"byt\u0065s":[1]})",
                              R"({"bytes":[1])", R"({"bytes":[1]}x)", ""}) {
    EXPECT_FALSE(split_byte_arg(payload, "bytes")) << payload;
  }
}

}  // namespace
}  // namespace tavix::kernel

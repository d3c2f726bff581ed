/*
 * Feeds captured-style ddcutil output to the text parsers and checks what they extract, so neither
 * the tool nor a monitor is needed. Listings become displays, a brightness reply becomes a current
 * and maximum pair, and failed runs become a single line of text.
 */
#include <gtest/gtest.h>

#include "edge/ddcutil_bus.h"

namespace tavix::edge {
namespace {

TEST(Ddcutil, DetectListing) {
  // A block counts when it names an I2C bus, even under "Invalid display"; the last one has no bus
  // and is dropped. The description is the middle field of the Monitor line, and the serial after
  // it may be empty.
  auto d = parse_detect(
      "Display 1\n"
      "   I2C bus:  /dev/i2c-4\n"
      "   DRM connector:           card0-DP-1\n"
      "   Monitor:                 DEL:DELL U2720Q:ABC123\n"
      "\n"
      "Invalid display\n"
      "   I2C bus:  /dev/i2c-6\n"
      "   DRM connector:           card0-HDMI-A-1\n"
      "   Monitor:                 GSM:LG ULTRAFINE:\n"
      "\n"
      "Invalid display\n"
      "   DRM connector:           card0-eDP-1\n");
  ASSERT_EQ(d.size(), 2U);
  EXPECT_EQ(d[0].bus, 4);
  EXPECT_EQ(d[0].connector, "card0-DP-1");
  EXPECT_EQ(d[0].description, "DELL U2720Q");
  EXPECT_EQ(d[1].bus, 6);
  EXPECT_EQ(d[1].description, "LG ULTRAFINE");
  EXPECT_TRUE(parse_detect("No displays found.\n").empty());
}

TEST(Ddcutil, BrightnessReply) {
  auto r = parse_brightness("VCP 10 C 50 100\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->current, 50U);
  EXPECT_EQ(r->maximum, 100U);
  for (const char* bad : {"", "VCP 10 ERR", "VCP 10 C -1 100", "garbage 1 2 3 4"}) EXPECT_FALSE(parse_brightness(bad).ok()) << bad;
}

// Lines are trimmed, blank ones skipped and the first three joined with spaces. Error output is
// preferred, standard output is used when that is blank, and the exit code is the last resort.
TEST(Ddcutil, FailureIsOneLineNamedAsDdcutils) {
  struct Row {
    const char* err;
    const char* out;
    const char* want;
  };
  const Row rows[] = {
      {"No /dev/i2c devices exist.\nddcutil requires module i2c-dev.\n", "",
       "ddcutil: No /dev/i2c devices exist. ddcutil requires module i2c-dev."},
      {"  \r\n\n", "Display not found\r\n", "ddcutil: Display not found"},
      {"a\n\nb\nc\nd\ne\n", "", "ddcutil: a b c"},
      {"", "  \n", "ddcutil: exit 3"},
  };
  for (const Row& r : rows) EXPECT_EQ(failure_text(r.err, r.out, 3), r.want) << r.err;
}

}  // namespace
}  // namespace tavix::edge

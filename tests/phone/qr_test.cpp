#include "phone/qr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/png.h"
#include "core/run_captured.h"
#include "phone/pairing.h"
#include "support/temp_dir.h"

namespace tavix::phone {
namespace {

// The grid drawn as the phone tab draws it (a 4-module quiet zone, whole
// pixels per module), written as a PNG for a real reader.
std::string grid_png(const QrGrid& g, int scale) {
  const int side = (g.size + 8) * scale;
  std::string bgra(static_cast<std::size_t>(side) * side * 4, '\xff');
  for (int y = 0; y < g.size; ++y)
    for (int x = 0; x < g.size; ++x) {
      if (g.modules[static_cast<std::size_t>(y * g.size + x)] != '1') continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx) {
          std::size_t px = static_cast<std::size_t>((4 + y) * scale + dy) * side + (4 + x) * scale + dx;
          bgra[px * 4] = bgra[px * 4 + 1] = bgra[px * 4 + 2] = 0;
        }
    }
  return clipboard::encode_png_bgra(static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), bgra).value();
}

std::string zbar_decode(const std::string& png, const std::filesystem::path& dir) {
  auto file = dir / "code.png";
  std::ofstream(file, std::ios::binary) << png;
  ChildRun r = run_captured("/usr/bin/zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", "-Sbinary",
                                                 file.string()},
                            1 << 20, std::chrono::seconds(20));
  EXPECT_TRUE(r.started) << "zbarimg (zbar-tools) is needed";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// 130 characters with a 32-character token.
std::string typical_uri() {
  return pair_uri("192.168.1.5", 38890, std::string(32, 'c'), "DESK-1", "https://tavixdock.app");
}

TEST(Qr, TypicalPairingUriIsVersionEight) {
  std::string uri = typical_uri();
  ASSERT_EQ(uri.size(), 130u);
  auto g = qr_for(uri);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->version, 8);
  EXPECT_EQ(g->size, 49);
  EXPECT_EQ(g->modules.size(), 49u * 49u);
  EXPECT_EQ(g->modules.find_first_not_of("01"), std::string::npos);
}

TEST(Qr, TooLongEmptyOrZeroByteGivesNone) {
  EXPECT_FALSE(qr_for(std::string(3000, 'a')).has_value());
  EXPECT_FALSE(qr_for("").has_value());
  EXPECT_FALSE(qr_for(std::string("a\0b", 3)).has_value());
  // Byte mode at level M holds 2331 bytes in version 40; L would hold more.
  auto g = qr_for(std::string(2331, 'a'));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->version, 40);
  EXPECT_EQ(g->size, 177);
  EXPECT_FALSE(qr_for(std::string(2332, 'a')).has_value());
}

// Byte-mode capacities (ISO/IEC 18004): version 1 M 14, Q 11, H 7; version
// 2 M 26, Q 20, H 14. The
// smallest version at M, then the highest level that still fits it.
TEST(Qr, LevelRaisedWhileTheTextFitsTheVersion) {
  struct Row {
    std::size_t bytes;
    int version;
    char level;
  } rows[] = {{7, 1, 'H'}, {8, 1, 'Q'}, {11, 1, 'Q'}, {12, 1, 'M'}, {14, 1, 'M'}, {15, 2, 'Q'},
              {20, 2, 'Q'}, {21, 2, 'M'}};
  for (const auto& r : rows) {
    // Digits would fit more in numeric mode: byte mode must be kept anyway.
    auto g = qr_for(std::string(r.bytes, '7'));
    ASSERT_TRUE(g.has_value()) << r.bytes;
    EXPECT_EQ(g->version, r.version) << r.bytes;
    EXPECT_EQ(g->level, r.level) << r.bytes;
  }
}

TEST(Qr, EveryGridDecodesToItsText) {
  tavix::testing::TempDir dir;
  std::vector<std::string> texts = {
      "hello",
      typical_uri(),
      pair_uri("192.168.1.5", 38890, std::string(64, 'c'), "DESK-1", "https://tavixdock.app"),
      pair_uri("10.0.0.9", 51234, std::string(64, 'f'), "Café PC", "http://127.0.0.1:8080/"),
      std::string(300, 'z'),
      "12345678",
  };
  for (const auto& t : texts) {
    auto g = qr_for(t);
    ASSERT_TRUE(g.has_value()) << t;
    EXPECT_EQ(zbar_decode(grid_png(*g, 4), dir.path()), t) << "version " << g->version << " level " << g->level;
  }
}

}  // namespace
}  // namespace tavix::phone

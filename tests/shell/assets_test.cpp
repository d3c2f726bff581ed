/*
 * Tests the UI files built into the program, from the packed table to the bytes that are served.
 * The generated table is compared with the fixtures on disk, first its set of paths and then each
 * file as AssetStore inflates it. Inflating is then driven alone with streams packed here by zlib,
 * whole, cut and altered. A hand-made table shows what the store does with an entry that cannot be
 * inflated, and a last list fixes the content type for each name.
 */
#include "platform/gtk/assets.h"

#include "core/log.h"
#include "support/source_paths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <vector>
#include <set>
#include <sstream>

namespace tavix::platform::gtk {
namespace {

std::string read_fixture(const std::string& rel) {
  std::ifstream in(tavix::testing::fixtures_dir() + "/shell/ui/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gzip(std::string_view raw) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, raw.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized from deflateBound, so a single Z_FINISH call must take all the input and
  // end the stream; total_out then gives the real length.
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The generator's output (run on tests/fixtures/shell/ui at build time)
// inflates back to the files byte for byte; hidden files are left out.
TEST(EmbeddedAssets, GeneratedTableRoundTrips) {
  auto table = embedded_ui_assets();
  std::set<std::string> paths;
  for (const auto& a : table) paths.insert(a.path);
  EXPECT_EQ(paths, (std::set<std::string>{"empty.txt", "index.html", "sub/noise.bin", "sub/style.css"}));

  AssetStore store(table);
  for (const auto& p : paths) {
    auto bytes = store.get(p);
    ASSERT_TRUE(bytes) << p;
    EXPECT_EQ(*bytes, read_fixture(p)) << p;
  }
  // The second look-up is served from the cache: the same object.
  EXPECT_EQ(store.get("index.html").get(), store.get("index.html").get());
  EXPECT_EQ(store.get("missing.html"), nullptr);
  EXPECT_EQ(store.get(".hidden"), nullptr);
  EXPECT_EQ(store.get("sub"), nullptr);
  EXPECT_EQ(store.get("INDEX.HTML"), nullptr);
}

TEST(EmbeddedAssets, GunzipRefusesCorruptOrMissizedStreams) {
  std::string raw(5000, 'x');
  raw += "tail";
  std::string gz = gzip(raw);
  ASSERT_TRUE(gunzip(gz, raw.size()));
  EXPECT_EQ(gunzip(gz, raw.size()).value(), raw);

  EXPECT_FALSE(gunzip(gz, raw.size() - 1)) << "longer than the table says";
  EXPECT_FALSE(gunzip(gz, raw.size() + 1)) << "shorter than the table says";
  // The gzip trailer is 8 bytes long, so losing 5 cuts into it while the packed data itself is
  // still whole.
  EXPECT_FALSE(gunzip(gz.substr(0, gz.size() - 5), raw.size())) << "truncated";
  std::string flipped = gz;
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_FALSE(gunzip(flipped, raw.size())) << "corrupt";
  EXPECT_FALSE(gunzip("", 0));
  EXPECT_FALSE(gunzip("not gzip at all", 15));
  // An empty text packs to a real stream with header and trailer, so it inflates to nothing and
  // succeeds, unlike the empty input above, which is no stream.
  ASSERT_TRUE(gunzip(gzip(""), 0));
  EXPECT_EQ(gunzip(gzip(""), 0).value(), "");
}

TEST(EmbeddedAssets, CorruptEntryIsNotServed) {
  static const unsigned char junk[] = {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02};
  const EmbeddedAsset table[] = {{"bad.js", junk, sizeof junk, 10}};
  AssetStore store(table);
  std::vector<std::string> logs;
  set_log_sink([&](std::string_view l) { logs.emplace_back(l); });
  // The path is known, yet get() gives null below, so contains() is no promise of bytes.
  EXPECT_TRUE(store.contains("bad.js"));
  EXPECT_EQ(store.get("bad.js"), nullptr);
  set_log_sink(nullptr);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("asset bad.js: "), std::string::npos) << logs[0];
}

TEST(EmbeddedAssets, MimeTypesByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b/app.JS", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"i18n/en.json", "application/json; charset=utf-8"},
      {"icons/x.svg", "image/svg+xml"},
      {"x.png", "image/png"},
      {"x.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
      {"dir.v2/README", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

}  // namespace
}  // namespace tavix::platform::gtk

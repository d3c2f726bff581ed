/*
 * Turns the gzip-compressed asset table into strings a page can be served from, and picks a
 * content type from a path's extension. AssetStore::get looks in the cache first, then scans the
 * table, inflates the match through gunzip and keeps the result. One mutex covers the cache and
 * the inflating; the table itself is only read. mime_for_path stands apart and looks at the path
 * alone, so it answers for paths the table lacks.
 */
#include "platform/gtk/assets.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "core/log.h"

namespace tavix::platform::gtk {

Result<std::string> gunzip(std::string_view gz, std::size_t expected_size) {
  z_stream zs{};
  // 16 + MAX_WBITS: expect a gzip header and trailer (CRC and length checked by zlib).
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return err("inflate init failed");
  std::string out(expected_size, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // A truncated stream also ends in Z_BUF_ERROR here; the second call below then can't reach
  // Z_STREAM_END, so it is refused.
  int rc = inflate(&zs, Z_FINISH);
  // One spare byte tells "exactly the expected size" from "more than expected".
  unsigned char spare = 0;
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    zs.next_out = &spare;
    zs.avail_out = 1;
    rc = inflate(&zs, Z_FINISH);
    if (zs.avail_out == 0) rc = Z_DATA_ERROR;  // more bytes than the table says
  }
  std::size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return err("corrupt compressed asset");
  // Only short output gets this far. With expected_size 100, a stream of 101 bytes fills the spare
  // byte and is refused above, while one of 90 ends normally and fails here.
  if (produced != expected_size) return err("compressed asset has the wrong size");
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> k_types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The last dot counts, so "app.min.JS" gives ".JS", lowered to ".js". Only ASCII letters change,
  // whatever the locale.
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  for (const auto& [e, mime] : k_types) {
    if (e == ext) return mime;
  }
  return "application/octet-stream";
}

// The span doesn't own the table, which must outlive the store.
AssetStore::AssetStore(std::span<const EmbeddedAsset> table) : table_(table) {}

bool AssetStore::contains(std::string_view path) const {
  return std::any_of(table_.begin(), table_.end(),
                     [&](const EmbeddedAsset& a) { return path == a.path; });
}

std::shared_ptr<const std::string> AssetStore::get(std::string_view path) {
  // Held while inflating too, so threads asking for the same asset inflate it once and the later
  // ones find it cached.
  std::lock_guard lock(mu_);
  if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  for (const auto& a : table_) {
    if (path != a.path) continue;
    auto bytes = gunzip({reinterpret_cast<const char*>(a.data), a.size}, a.raw_size);
    // A failure isn't cached: each later request for this path inflates and logs again.
    if (!bytes) {
      log_line("shell", std::string("asset ") + a.path + ": " + bytes.error());
      return nullptr;
    }
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    cache_.emplace(std::string(path), shared);
    return shared;
  }
  return nullptr;
}

}  // namespace tavix::platform::gtk

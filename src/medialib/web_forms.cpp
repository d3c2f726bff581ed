/*
 * Builds the links and JSON bodies the web app receives for a media page. The two body functions
 * assemble the lists of roots and items, and each item's links are made from its root index, its
 * path below that root and, for the thumbnail, its time. That path is escaped one folder level at
 * a time, and nothing is kept between calls.
 */
#include "medialib/web_forms.h"

namespace tavix::medialib {
namespace {

// Bytes from 0x80 up fail every range, so a multi-byte UTF-8 character is escaped byte by byte.
bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string encoded_rel(std::string_view rel) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    // Encoding the whole of `rel` at once would turn its "/" into "%2F"; by pieces, "a b/c#1"
    // gives "a%20b/c%231".
    out += encode_path_segment(rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

}  // namespace

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out += ch;
    } else {
      out += '%';
      // The unsigned copy keeps both indexes within 0 to 15: byte 0xE4 gives "E" and "4".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string media_url(std::uint64_t root, std::string_view rel) {
  return "/m/" + std::to_string(root) + "/" + encoded_rel(rel);
}

// A file with a new mtime gets a different link, so a thumbnail cached under the old one is not
// reused.
std::string thumb_url(std::uint64_t root, std::string_view rel, std::uint64_t mtime) {
  return "/t/" + std::to_string(root) + "/" + encoded_rel(rel) + "?v=" + std::to_string(mtime);
}

nlohmann::json web_roots_json(const std::vector<MediaRootInfo>& roots) {
  auto out = nlohmann::json::array();
  for (const auto& r : roots) out.push_back({{"count", r.count}, {"index", r.index}, {"name", r.name}});
  return out;
}

nlohmann::json web_items_json(const std::vector<MediaItem>& items) {
  auto out = nlohmann::json::array();
  for (const auto& i : items) {
    out.push_back({{"kind", i.kind},
                   {"mtime", i.mtime},
                   {"name", i.name},
                   {"rel", i.rel},
                   {"root", i.root},
                   {"size", i.size},
                   {"thumb", thumb_url(i.root, i.rel, i.mtime)},
                   {"url", media_url(i.root, i.rel)}});
  }
  return out;
}

nlohmann::json web_items_body(const MediaPage& page) {
  return {{"items", web_items_json(page.items)}, {"offset", page.offset},       {"roots", web_roots_json(page.roots)},
          {"scannedAt", page.scannedAt},         {"total", page.total},         {"truncated", page.truncated}};
}

nlohmann::json web_state_body(const MediaPage& page) {
  return {{"roots", web_roots_json(page.roots)}, {"scannedAt", page.scannedAt}, {"total", page.total},
          {"truncated", page.truncated}};
}

}  // namespace tavix::medialib

#include "medialib/roots.h"

#include <cstdint>
#include <filesystem>

namespace tavix::medialib {
namespace {

// Length of the UTF-8 sequence at i, or 0 when it is ill-formed.
size_t utf8_len(std::string_view s, size_t i, char32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
  size_t start = 0;
  char32_t cp = 0;
  while (start < s.size()) {
    size_t n = utf8_len(s, start, cp);
    if (!n || !is_white(cp)) break;
    start += n;
  }
  size_t end = start;
  size_t last_text_end = start;
  while (end < s.size()) {
    size_t n = utf8_len(s, end, cp);
    if (!n) n = 1;  // ill-formed bytes are never white
    else if (is_white(cp)) {
      end += n;
      continue;
    }
    end += n;
    last_text_end = end;
  }
  return s.substr(start, last_text_end - start);
}

bool valid_utf8(std::string_view s) {
  char32_t cp = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i, cp);
    if (!n) return false;
    i += n;
  }
  return true;
}

// The first `max` characters of valid UTF-8 text.
std::string first_chars(std::string_view s, size_t max) {
  size_t i = 0;
  char32_t cp = 0;
  for (size_t count = 0; i < s.size() && count < max; ++count) {
    size_t n = utf8_len(s, i, cp);
    i += n ? n : 1;
  }
  return std::string(s.substr(0, i));
}

std::string default_name(std::string_view path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string last = std::filesystem::path(std::string(p)).filename().string();
  if (last.empty() || !valid_utf8(last)) return std::string(path);
  return last;
}

}  // namespace

std::string media_root_key(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  std::string key(path);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::vector<MediaRoot> roots_canonical(const std::vector<MediaRoot>& roots) {
  std::vector<MediaRoot> out;
  std::vector<std::string> keys;
  for (const auto& r : roots) {
    if (out.size() >= kMaxRoots) break;
    std::string_view path = trim_white(r.path);
    if (path.empty() || !std::filesystem::path(std::string(path)).is_absolute()) continue;
    std::string key = media_root_key(path);
    bool seen = false;
    for (const auto& k : keys) seen = seen || k == key;
    if (seen) continue;
    std::string_view name = trim_white(r.name);
    std::string kept_name = name.empty() ? default_name(path) : std::string(name);
    out.push_back({first_chars(kept_name, kMaxRootNameChars), std::string(path)});
    keys.push_back(std::move(key));
  }
  return out;
}

}  // namespace tavix::medialib

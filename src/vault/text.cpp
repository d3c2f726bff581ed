#include "vault/text.h"

#include <unicode/ucasemap.h>

#include <memory>

namespace tavix::vault {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; n gets its length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& n) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    n = 1;
    return c;
  }
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) {
    n = 1;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  n = len;
  return cp;
}

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapClose> map = [] {
    UErrorCode st = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapClose>(ucasemap_open("", 0, &st));
  }();
  return map.get();
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n;
    char32_t c = decode_at(s, start, n);
    if (!is_white_space(c)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // step back to the lead byte of the last code point
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t n;
    char32_t c = decode_at(s, lead, n);
    if (lead + n != end || !is_white_space(c)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

namespace {
template <typename S>
void lower_into(std::string_view s, S& out) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return;
  }
  UCaseMap* map = root_case_map();
  out.resize(s.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = map ? ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                           s.data(), static_cast<int32_t>(s.size()), &st)
                    : -1;
    if (n >= 0 && U_SUCCESS(st)) {
      out.resize(static_cast<std::size_t>(n));
      return;
    }
    if (st == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    break;
  }
  out.assign(s);  // the case map is unavailable: compare as written
}
}  // namespace

void lower_unicode(std::string_view s, std::string& out) { lower_into(s, out); }
void lower_unicode(std::string_view s, SecretString& out) { lower_into(s, out); }

std::string lower_unicode(std::string_view s) {
  std::string out;
  lower_unicode(s, out);
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tavix::vault

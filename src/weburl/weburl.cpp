#include "weburl/weburl.h"

#include "i18n/i18n.h"
#include "url/url.h"

namespace tavix::weburl {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the last UTF-8 sequence ending at s[end-1].
std::size_t last_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode_utf8_at(s, i, cp);
    if (n == 0) return false;
    // overlong forms, surrogates and values past U+10FFFF
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    std::size_t n = decode_utf8_at(s, b, cp);
    if (n == 0 || !is_white_space(cp)) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = last_start(s, e);
    char32_t cp;
    std::size_t n = decode_utf8_at(s, start, cp);
    if (n == 0 || start + n != e || !is_white_space(cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

Result<std::string> normalize_url(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return err(tr("网址不能为空"));
  std::string full = t.find("://") == std::string_view::npos ? "https://" + std::string(t) : std::string(t);
  auto parsed = url::parse(full);
  if (!parsed.ok()) return err(tr_fmt("网址无效: {e}", {{"e", parsed.error()}}));
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return err(tr_fmt("暂只支持 http/https，当前: {other}", {{"other", parsed->scheme()}}));
  return parsed->href;
}

}  // namespace tavix::weburl

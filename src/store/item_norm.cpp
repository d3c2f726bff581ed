#include "store/item_norm.h"

#include <filesystem>
#include <system_error>

#include "i18n/i18n.h"
#include "url/url.h"

namespace tavix::store {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting at s[i] and its code point, or 0
// when the bytes there are not a valid sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

// Start of the last UTF-8 sequence ending at s[end-1].
size_t last_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && starts_with_nocase(s.substr(s.size() - suffix.size()), suffix);
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

// The first n Unicode scalar values (invalid bytes count one each).
std::string first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t cp;
    size_t len = decode_at(s, i, cp);
    i += len ? len : 1;
  }
  return std::string(s.substr(0, i));
}

bool is_one_of(const std::string& v, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (v == w) return true;
  return false;
}

// The optional address of local, remote and extension items.
Status optional_url(Item& it) {
  std::string u = trimmed(it.url);
  if (u.empty()) {
    it.url.clear();
    return {};
  }
  auto n = normalize_url(u);
  if (!n.ok()) return Error{n.error()};
  it.url = std::move(n).value();
  return {};
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_at(s, i, cp);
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
  size_t b = 0;
  while (b < s.size()) {
    char32_t cp;
    size_t n = decode_at(s, b, cp);
    if (n == 0 || !is_white_space(cp)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = last_start(s, e);
    char32_t cp;
    size_t n = decode_at(s, start, cp);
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

bool is_local_ref(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.empty()) return false;
  if (t.starts_with("icons/") || t.starts_with("icons\\") || starts_with_nocase(t, "file:")) return true;
  std::filesystem::path p{std::string(t)};
  if (!p.is_absolute()) return false;
  if (ends_with_nocase(t, ".ico")) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::string normalize_icon_ref(std::string_view text) {
  std::string t = trimmed(text);
  if (t.empty()) return t;
  if (starts_with_nocase(t, "data:image/") || is_local_ref(t) || t.find("://") != std::string::npos) return t;
  return "https://" + t;
}

Result<Item> normalize_item(Item it) {
  if (!is_one_of(it.kind, {"local", "remote", "extension", "indicator"})) it.kind = "website";
  if (!is_one_of(it.size, {"phone", "small", "medium", "large"})) it.size = "large";
  if (it.color.empty()) it.color = std::string(kDefaultTileColor);
  it.badge = first_chars(trim_unicode(it.badge), kBadgeMaxChars);
  if (it.badgeColor.empty()) it.badgeColor = std::string(kDefaultBadgeColor);
  it.icon = normalize_icon_ref(it.icon);

  if (it.kind == "website") {
    auto u = normalize_url(it.url);
    if (!u.ok()) return Error{u.error()};
    it.url = std::move(u).value();
    for (auto* f : {&it.command, &it.cwd, &it.host, &it.repo, &it.entry, &it.urlHint, &it.script}) f->clear();
    it.port = 0;
  } else if (it.kind == "local") {
    it.command = trimmed(it.command);
    if (it.command.empty()) return err(tr("本地运行需要填写启动命令"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.host, &it.repo, &it.entry, &it.script}) f->clear();
  } else if (it.kind == "remote") {
    it.host = trimmed(it.host);
    it.command = trimmed(it.command);
    if (it.host.empty()) return err(tr("远程运行需要填写 SSH 主机"));
    if (it.command.empty()) return err(tr("远程运行需要填写启动命令"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.cwd, &it.repo, &it.entry, &it.script}) f->clear();
  } else if (it.kind == "extension") {
    it.repo = trimmed(it.repo);
    it.entry = trimmed(it.entry);
    if (it.entry.empty()) return err(tr("扩展需要填写运行入口"));
    TAVIX_TRY(optional_url(it));
    for (auto* f : {&it.host, &it.command, &it.script}) f->clear();
  } else {  // indicator: an address it cannot use is dropped, not refused
    std::string u = trimmed(it.url);
    auto n = u.empty() ? Result<std::string>(Error{}) : normalize_url(u);
    it.url = n.ok() ? std::move(n).value() : std::string();
    for (auto* f : {&it.command, &it.host, &it.repo, &it.entry, &it.urlHint}) f->clear();
    it.port = 0;
  }
  return it;
}

}  // namespace tavix::store

/*
 * Builds the question to the update server and judges the answer, in small functions that keep
 * nothing between calls. update_server picks the base that update_request_url extends, and
 * read_update_answer parses the reply and keeps its offer only when is_newer_release agrees and an
 * address is given. The other functions test or build single texts: versions for file names, web
 * addresses and hashes.
 */
#include "updater/release.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "i18n/i18n.h"
#include "records/codec.h"
#include "records/prefs.h"

namespace tavix::updater {
namespace {

// A fixed ASCII set: the locale plays no part, and a negative char is simply no space, where
// std::isspace would be undefined.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is lowered, so the prefix has to be given in lower case; a capital in it would never
// match.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::size_t digits = 0;
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
    // "1.x.3" ends here with just 1, and the empty piece after the dot in "1.2." adds nothing.
    if (digits == 0) break;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + digits, n);
    (void)p;
    // A run too large still takes its place in the list, so the numbers after it keep their
    // positions for the comparison.
    out.push_back(ec == std::errc() ? n : 0);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool is_newer_release(std::string_view release, std::string_view current) {
  auto a = version_numbers(release);
  auto b = version_numbers(current);
  std::size_t n = std::max(a.size(), b.size());
  // "1.10" beats "1.9" because 10 > 9, where comparing texts would say the opposite. "1.2" and
  // "1.2.0" are padded to the same numbers, and "2.0-rc1" equals "2.0", so none of these is newer
  // than its partner.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // std::isalnum needs a value in unsigned char range, which the loop variable gives; the 0x80
    // limit keeps out letters a locale may add.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string update_server(std::string_view server_pref, std::string_view product_site) {
  std::string_view s = server_pref;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // The stored default is the built-in site: it follows the site given
  // (the same address, or a test's stand-in for it).
  if (s.empty() || s == kProductSiteUrl) return std::string(product_site);
  return std::string(s);
}

std::string update_request_url(std::string_view base, std::string_view current, bool english) {
  return std::string(base) + "/api/update?current=" + percent_encode(current) + "&channel=stable&lang=" +
         (english ? "en" : "zh");
}

Result<Answer> read_update_answer(std::string_view body, std::string_view current) {
  auto resp = read_json_text<UpdateResp>(body);
  if (!resp.ok()) return err(tr_fmt("服务器返回的不是有效 JSON：{e}", {{"e", resp.error()}}));
  Answer a;
  a.latest = resp->latest.value_or("");
  // An offer that fails a test is no error: the result is still ok, with `latest` filled in and no
  // offer.
  if (resp->update && is_newer_release(resp->update->version, current) && !resp->update->url.empty())
    a.offer = std::move(resp->update);
  return a;
}

bool usable_file_version(std::string_view version) {
  // The allowed characters leave out "/", so the text cannot add a path step; "." and ".." are
  // made of allowed characters and need their own test.
  if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool is_web_url(std::string_view url) {
  std::string_view rest;
  if (starts_with_nocase(url, "https://"))
    rest = url.substr(8);
  else if (starts_with_nocase(url, "http://"))
    rest = url.substr(7);
  else
    return false;
  // A host must follow; white space or control bytes make it no address.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  // Without the cast, the bytes of a UTF-8 letter would be negative where char is signed, and
  // would count as control bytes.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool is_https_url(std::string_view url) { return is_web_url(url) && starts_with_nocase(url, "https://"); }

std::string installer_name(std::string_view version) { return "TavixDock-" + std::string(version) + "-setup"; }

bool same_hash(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string hash_mismatch_text(std::string_view want, std::string_view got) {
  return tr_fmt("校验失败（期望 {want}…，实际 {got}…）",
                {{"want", want.substr(0, std::min<std::size_t>(8, want.size()))},
                 {"got", got.substr(0, std::min<std::size_t>(8, got.size()))}});
}

}  // namespace tavix::updater

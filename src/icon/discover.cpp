/*
 * Finds the address of a site's icon and decodes data URLs. discover_icon_url fetches the page and
 * hands its body to parse_icon_links, which scans the text for link tags without building a
 * document tree, ranks the icons of manifests and links by declared size, and tries /favicon.ico
 * when neither yields one. Downloads go through the Net passed in. Except for that last try, the
 * chosen icon is not itself downloaded here, so a returned address may still fail.
 */
#include "icon/discover.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "icon/cache.h"
#include "json/strict.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "url/url.h"

namespace tavix::icon {
namespace {

// Puts "any" level with a declared 1024x1024 (1024 * 1024 = 1048576) and below anything larger.
constexpr std::int64_t kAnyScore = 1'048'576;

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Unicode White_Space tokens of a text.
std::vector<std::string_view> white_split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    text::Utf8Step st = text::utf8_decode_at(s, i);
    // An ill-formed sequence is not a space, so it stays part of its token. Stepping by st.len
    // crosses a multi-byte character whole.
    bool space = st.ok && text::is_white_space(st.cp);
    if (space) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += st.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool has_token(std::string_view value, std::string_view word) {
  for (auto t : white_split(value))
    if (text::iequals_ascii(t, word)) return true;
  return false;
}

// Optional sign, digits only, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // The negative range reaches one further than the positive one, so its limit is 2^63 instead of
  // 2^63 - 1.
  const std::uint64_t lim = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (char c : s) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot pass `lim`. For the positive limit
    // 9223372036854775807 and v = 922337203685477580, the digit 7 still fits and 8 is refused.
    if (v > (lim - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Negating while unsigned also covers 2^63, which has no positive int64 counterpart.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Splits the text behind "<link" into name and value pairs, in source order and with repeats kept:
// ` REL="icon" href=/a.png` gives rel=icon and href=/a.png. Names are lower-cased, values stay as
// written, and character references are not decoded.
void scan_attrs(std::string_view t, LinkTag& tag) {
  size_t i = 0;
  while (i < t.size() && tag.size() < kMaxLinkAttrs) {
    while (i < t.size() && (is_html_space(t[i]) || t[i] == '/')) ++i;
    if (i >= t.size()) break;
    size_t ns = i;
    while (i < t.size() && !is_html_space(t[i]) && t[i] != '=') ++i;
    std::string name = text::ascii_lower(text::trim(t.substr(ns, i - ns)));
    // A stray "=" gives an empty name; stepping over it keeps the loop from standing still.
    if (name.empty()) {
      ++i;
      continue;
    }
    while (i < t.size() && is_html_space(t[i])) ++i;
    // An attribute without "=" is kept with an empty value. `i` already stands on the next name,
    // so nothing is skipped.
    if (i >= t.size() || t[i] != '=') {
      tag.emplace_back(std::move(name), std::string());
      continue;
    }
    ++i;
    while (i < t.size() && is_html_space(t[i])) ++i;
    std::string value;
    if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
      char q = t[i++];
      size_t e = t.find(q, i);
      // A quote that is never closed takes the rest of the tag text as its value.
      if (e == std::string_view::npos) e = t.size();
      value = std::string(t.substr(i, e - i));
      i = e < t.size() ? e + 1 : e;
    } else {
      // An unquoted value ends at white space alone, since "/" and "=" may belong to an address.
      size_t vs = i;
      while (i < t.size() && !is_html_space(t[i])) ++i;
      value = std::string(t.substr(vs, i - vs));
    }
    tag.emplace_back(std::move(name), std::move(value));
  }
}

struct Candidate {
  std::int64_t score = 0;
  size_t tag_index = 0;
  bool apple_touch = false;
  std::string url;
};

// Orders by score, then apple-touch icons first, then the earlier tag. Tag indexes differ, so two
// candidates never tie.
bool better(const Candidate& a, const Candidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.apple_touch != b.apple_touch) return a.apple_touch;
  return a.tag_index < b.tag_index;
}

std::string rel_of(const LinkTag& tag) {
  const std::string* r = link_attr(tag, "rel");
  return r ? *r : std::string();
}

// The best icon of one manifest, resolved against the manifest's address.
std::optional<std::pair<std::int64_t, std::string>> manifest_icon(const std::string& manifest_url, Net& net) {
  auto bytes = net.fetch_icon_bytes(manifest_url);
  if (!bytes) return std::nullopt;
  // Ill-formed bytes are replaced before parsing, so the JSON parser is given well-formed UTF-8.
  auto v = json::parse_generic(text::utf8_lossy(*bytes));
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto icons = v->find("icons");
  if (icons == v->end() || !icons->is_array()) return std::nullopt;
  std::optional<std::pair<std::int64_t, std::string>> best;
  for (const auto& el : *icons) {
    if (!el.is_object()) continue;
    auto src = el.find("src");
    if (src == el.end() || !src->is_string()) continue;
    auto sizes = el.find("sizes");
    std::int64_t score =
        icon_sizes_score(sizes != el.end() && sizes->is_string() ? sizes->get_ref<const std::string&>() : "");
    auto resolved = resolve_icon_href(manifest_url, src->get_ref<const std::string&>());
    if (!resolved) continue;
    // Only a higher score replaces the current best, so the first of several equal icons stays. An
    // icon without a sizes text scores 0 but is still taken when nothing beats it.
    if (!best || score > best->first) best = std::make_pair(score, std::move(*resolved));
  }
  return best;
}

}  // namespace

// Returns the first attribute of that name. Scanned names are lower case, so `name` must be too.
// The pointer refers into `tag` and lasts no longer than it.
const std::string* link_attr(const LinkTag& tag, std::string_view name) {
  for (const auto& [k, v] : tag)
    if (k == name) return &v;
  return nullptr;
}

std::vector<LinkTag> scan_link_tags(std::string_view html) {
  std::vector<LinkTag> out;
  size_t i = 0;
  while (out.size() < kMaxLinkTags) {
    // The next "<" whose following four bytes spell "link" in any case.
    size_t lt = html.find('<', i);
    // Fewer than four bytes after "<" cannot spell "link", and any later "<" would have fewer
    // still, so the scan ends.
    if (lt == std::string_view::npos || lt + 5 > html.size()) break;
    if (!text::iequals_ascii(html.substr(lt + 1, 4), "link")) {
      i = lt + 1;
      continue;
    }
    size_t start = lt + 5;
    // Limits how far a tag is read when its ">" is missing or far away; without one, the whole
    // window is scanned for attributes.
    size_t window_end = std::min(html.size(), start + kMaxLinkTagBytes);
    std::string_view window = html.substr(start, window_end - start);
    size_t gt = window.find('>');
    LinkTag tag;
    scan_attrs(gt == std::string_view::npos ? window : window.substr(0, gt), tag);
    out.push_back(std::move(tag));
    // Continues just behind this "<", not behind the tag, so a "<link" inside the window is found
    // as well.
    i = lt + 1;
  }
  return out;
}

// The first token that can be read decides: "16x16 64x64" scores 256, not 4096. Unreadable tokens
// are passed over, and 0 means that no size was declared.
std::int64_t icon_sizes_score(std::string_view sizes) {
  for (auto tok : white_split(sizes)) {
    if (tok.size() == 3 && text::iequals_ascii(tok, "any")) return kAnyScore;
    size_t x = tok.find('x');
    if (x == std::string_view::npos) continue;
    auto w = parse_i64(tok.substr(0, x));
    auto h = parse_i64(tok.substr(x + 1));
    if (w && h)
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h));
  }
  return 0;
}

// `base` must be absolute, while `href` may be relative to it. The scheme is tested after
// resolving, so an href that brings its own scheme, such as "data:", is refused here.
std::optional<std::string> resolve_icon_href(std::string_view base, std::string_view href) {
  auto b = url::parse(base);
  if (!b.ok()) return std::nullopt;
  auto u = url::parse(text::trim(href), &*b);
  if (!u.ok() || (u->scheme() != "http" && u->scheme() != "https")) return std::nullopt;
  return u->href;
}

std::optional<std::string> parse_icon_links(std::string_view page_url, std::string_view html, Net& net) {
  auto page = url::parse(page_url);
  if (!page.ok()) return std::nullopt;
  const std::string& base = page->href;
  std::vector<LinkTag> tags = scan_link_tags(html);

  // Manifests: a later one wins over an earlier one, so only the last few
  // are fetched.
  std::vector<std::string> manifests;
  for (const auto& tag : tags) {
    if (!has_token(rel_of(tag), "manifest")) continue;
    const std::string* href = link_attr(tag, "href");
    if (!href) continue;
    if (auto m = resolve_icon_href(base, *href)) manifests.push_back(std::move(*m));
  }
  // The size test has to come first: with fewer manifests than the limit, end() - kMaxManifests
  // would point before the beginning.
  if (manifests.size() > kMaxManifests) manifests.erase(manifests.begin(), manifests.end() - kMaxManifests);
  // Each manifest that yields an icon replaces the previous result whatever the scores; one that
  // yields none leaves it in place.
  std::optional<std::pair<std::int64_t, std::string>> from_manifest;
  for (const auto& m : manifests)
    if (auto best = manifest_icon(m, net)) from_manifest = std::move(best);

  std::optional<Candidate> chosen;
  for (size_t k = 0; k < tags.size(); ++k) {
    const LinkTag& tag = tags[k];
    std::string rel = text::ascii_lower(rel_of(tag));
    bool icon = false, apple = false;
    for (auto t : white_split(rel)) {
      if (t == "icon") icon = true;
      // An apple-touch-icon counts as an icon without needing the "icon" token as well.
      if (t == "apple-touch-icon") icon = apple = true;
    }
    const std::string* href = link_attr(tag, "href");
    if (!icon || !href) continue;
    const std::string* sizes = link_attr(tag, "sizes");
    Candidate c;
    c.score = icon_sizes_score(sizes ? *sizes : "");
    c.tag_index = k;
    c.apple_touch = apple;
    std::string_view trimmed = text::trim(*href);
    // Inline images are taken as written, because resolve_icon_href refuses their scheme. Without
    // a size they score 1, so they lose to a link with a larger declared size.
    if (trimmed.size() >= 11 && text::starts_with_ascii_nocase(trimmed, "data:image/")) {
      if (c.score == 0) c.score = 1;
      c.url = std::string(trimmed);
    } else {
      auto resolved = resolve_icon_href(base, *href);
      if (!resolved) continue;
      // With no declared size the format supplies a score on the same scale as width times height.
      // An unsized PNG gets 2304, so it beats a declared 32x32 (1024) and loses to a declared
      // 64x64 (4096).
      if (c.score == 0) {
        const std::string* type = link_attr(tag, "type");
        std::string t = text::ascii_lower(type ? *type : "");
        std::string u = text::ascii_lower(*resolved);
        if (t.find("svg") != std::string::npos || u.ends_with(".svg"))
          c.score = 1;
        else if (t.find("x-icon") != std::string::npos || u.ends_with(".ico"))
          c.score = 1024;
        else
          c.score = 2304;
      }
      c.url = std::move(*resolved);
    }
    if (!chosen || better(c, *chosen)) chosen = std::move(c);
  }

  // A link must score strictly higher to beat the manifest, so a tie goes to the manifest: a
  // 180x180 link (32400) loses to a 192x192 manifest icon (36864), and so does a 192x192 link.
  if (chosen && (!from_manifest || chosen->score > from_manifest->first)) return chosen->url;
  if (from_manifest) return from_manifest->second;

  // Copying the parsed page address keeps its scheme, host and port; path, query and fragment are
  // then replaced.
  url::Url fav = *page;
  (void)fav.set_pathname("/favicon.ico");
  fav.set_search("");
  fav.set_hash("");
  auto bytes = net.fetch_icon_bytes(fav.href);
  // Nothing declared this address, so its bytes must prove to be an acceptable image; a server may
  // answer with an HTML page instead.
  if (bytes && icon_image_mime(*bytes)) return fav.href;
  return std::nullopt;
}

// Splits at the first comma, so later commas belong to the payload. Returns the decoded bytes
// without checking that they are an image; the "data:" prefix must be lower case and stand at the
// very start.
std::optional<std::string> decode_data_url(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  size_t comma = text.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(5, comma - 5), payload = text.substr(comma + 1);
  // Both limits are tested before decoding, so an oversized text costs no allocation.
  if (header.size() > kMaxDataHeader || payload.size() > kMaxDataPayload) return std::nullopt;
  bool b64 = false;
  size_t s = 0;
  while (true) {
    size_t e = header.find(';', s);
    std::string_view piece = header.substr(s, e == std::string_view::npos ? std::string_view::npos : e - s);
    // "base64" counts in any position between the semicolons, as in "image/png;base64".
    if (text::iequals_ascii(piece, "base64")) b64 = true;
    if (e == std::string_view::npos) break;
    s = e + 1;
  }
  if (b64) {
    auto r = text::base64_decode<std::string>(payload, text::Base64Rule::Lenient);
    if (!r.ok()) return std::nullopt;
    return std::move(r).value();
  }
  std::string out;
  out.reserve(payload.size());
  for (size_t i = 0; i < payload.size(); ++i) {
    // Decodes "%41" as 4 * 16 + 1 = 65, the letter "A". A "%" without two hexadecimal digits
    // behind it is copied literally instead of failing the whole text.
    if (payload[i] == '%' && i + 2 < payload.size() && text::hex_value(payload[i + 1]) >= 0 && text::hex_value(payload[i + 2]) >= 0) {
      out.push_back(static_cast<char>(text::hex_value(payload[i + 1]) * 16 + text::hex_value(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(payload[i]);
    }
  }
  return out;
}

std::optional<std::string> discover_icon_url(std::string_view key, Net& net) {
  auto page = net.fetch_page(key);
  if (!page) return std::nullopt;
  // Links resolve against the address the fetch reports as final, not against `key`, so relative
  // ones still fit after a redirect.
  return parse_icon_links(page->final_url, page->body, net);
}

}  // namespace tavix::icon

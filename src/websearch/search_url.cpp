/*
 * Numbers the usable engines, picks one by id and builds the finished search address.
 * usable_engines sends each row through resolve_engine, pick_search_engine chooses from that list,
 * and fill_search_url puts the encoded keyword into the chosen template. The filling expects a
 * template already normalised by resolve_engine, with its scheme in place. The last two functions
 * run the same chain for the default engine.
 */
#include "websearch/search_url.h"

#include <charconv>

#include "text/trim.h"
#include "url/url.h"
#include "websearch/engines.h"

namespace tavix::websearch {
namespace {

// The id as a number, or nothing when it is not one the rule accepts.
std::optional<uint64_t> read_id(std::string_view id) {
  id = text::trim(id);
  // Only one sign is dropped: "++1" leaves "+1", which the digit check refuses, and a lone "+"
  // ends up empty.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // More digits than 64 bits can hold count as unreadable, not as a wrapped number.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<SearchEngine> resolve_engine(const SearchEngine& row) {
  auto u = normalize_engine_url(row.url);
  if (!u) return std::nullopt;
  return SearchEngine{row.name.empty() ? std::move(u->name) : row.name, std::move(u->url)};
}

std::vector<ResolvedEngine> usable_engines(const std::vector<SearchEngine>& rows) {
  std::vector<ResolvedEngine> out;
  for (const auto& row : rows) {
    auto r = resolve_engine(row);
    if (!r) continue;
    // The size before the push is the new row's index, so id "1" is always list[1]. With an
    // unusable first row, the second row gets "0".
    out.push_back({std::to_string(out.size()), std::move(r->name), std::move(r->url)});
  }
  return out;
}

std::optional<ResolvedEngine> pick_search_engine(const std::vector<SearchEngine>& rows,
                                                 std::optional<std::string_view> id) {
  auto list = usable_engines(rows);
  if (list.empty()) return std::nullopt;
  std::optional<uint64_t> n = id ? read_id(*id) : std::nullopt;
  // Compared in 64 bits before the cast, so a huge id cannot shrink into a valid index.
  if (n && *n < list.size()) return std::move(list[static_cast<size_t>(*n)]);
  return std::move(list.front());
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 rather than a negative one.
  // In UTF-8 "é" becomes "%C3%A9", and a space becomes "%20", not "+".
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> fill_search_url(const ResolvedEngine& engine, std::string_view keyword) {
  keyword = text::trim(keyword);
  if (keyword.empty()) return std::nullopt;
  const std::string enc = percent_encode(keyword);
  std::string filled;
  const std::string& t = engine.url;
  // One pass over the template; the inserted keyword is not scanned again.
  for (size_t i = 0; i < t.size();) {
    if (t.compare(i, 3, "{q}") == 0) {
      filled += enc;
      i += 3;
    } else {
      filled += t[i++];
    }
  }
  // Checked again because the template was tested with its placeholders removed; a "{q}" inside
  // the host can yield an address that no longer parses.
  auto u = url::parse(filled);
  if (!u.ok()) return std::nullopt;
  if (u->scheme() != "http" && u->scheme() != "https") return std::nullopt;
  if (u->hostname.empty()) return std::nullopt;
  return u->href;
}

std::optional<DefaultSearch> search_url_default_engine(const std::vector<SearchEngine>& rows,
                                                       std::string_view keyword) {
  auto e = pick_search_engine(rows, std::nullopt);
  if (!e) return std::nullopt;
  auto address = fill_search_url(*e, keyword);
  if (!address) return std::nullopt;
  return DefaultSearch{std::move(*address), std::move(e->name)};
}

// Picks the same way as search_url_default_engine, so both give the same name for the same rows.
std::optional<std::string> first_engine_field(const std::vector<SearchEngine>& rows) {
  auto e = pick_search_engine(rows, std::nullopt);
  if (!e) return std::nullopt;
  return std::move(e->name);
}

}  // namespace tavix::websearch

// The vault list: filtering, ordering and the rows the page shows.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "url/url.h"
#include "vault/entry_json.h"
#include "vault/text.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c & 0x80) return false;
  return true;
}
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The query, lower-cased and not empty, with whether it is ASCII: ASCII
// text lower-cases to ASCII, so it can only hold an ASCII query.
struct Needle {
  std::string_view q;
  bool ascii = true;
};

// Whether the ASCII text, lower-cased, holds q; without a copy.
bool ascii_folded_contains(std::string_view text, std::string_view q) {
  if (q.size() > text.size()) return false;
  const std::size_t last = text.size() - q.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (fold_ascii(text[i]) != q[0]) continue;
    std::size_t j = 1;
    while (j < q.size() && fold_ascii(text[i + j]) == q[j]) ++j;
    if (j == q.size()) return true;
  }
  return false;
}

// True when q occurs in the lower-cased text. Most texts are ASCII and are
// searched in place; the others are lower-cased in full into scratch.
bool contains_lower(std::string_view text, const Needle& n, SecretString& scratch) {
  if (text.size() == 0) return false;
  if (is_ascii(text)) return n.ascii && ascii_folded_contains(text, n.q);
  lower_unicode(text, scratch);
  return view(scratch).find(n.q) != std::string_view::npos;
}

// The entry's group, lower-cased, equals g (lower-cased already).
bool group_equals(std::string_view group, std::string_view g, SecretString& scratch) {
  if (is_ascii(group)) {
    if (group.size() != g.size()) return false;
    for (std::size_t i = 0; i < g.size(); ++i)
      if (fold_ascii(group[i]) != g[i]) return false;
    return true;
  }
  lower_unicode(group, scratch);
  return view(scratch) == g;
}

bool row_matches(const Entry& e, const Needle& n, std::string_view g, bool fav_only,
                 SecretString& scratch) {
  if (fav_only && !e.fav) return false;
  if (!g.empty() && !group_equals(view(e.group), g, scratch)) return false;
  if (n.q.empty()) return true;
  for (const SecretString* s : {&e.title, &e.username, &e.url, &e.group, &e.note})
    if (contains_lower(view(*s), n, scratch)) return true;
  for (const SecretString& t : e.tags)
    if (contains_lower(view(t), n, scratch)) return true;
  for (const Field& f : e.fields) {
    if (contains_lower(view(f.name), n, scratch)) return true;
    if (contains_lower(view(f.value), n, scratch)) return true;
  }
  return false;
}

// A matching entry as the ordering needs it: no text, so nothing to wipe.
struct Kept {
  std::uint64_t updated = 0;
  std::uint32_t index = 0;
  bool fav = false;
};
// Favourites first, newer first, then list order: a total order, so any
// sort gives what a stable sort by the first two keys gives.
bool listed_before(const Kept& a, const Kept& b) {
  if (a.fav != b.fav) return a.fav;
  if (a.updated != b.updated) return a.updated > b.updated;
  return a.index < b.index;
}

VaultRow make_row(const Entry& e) {
  VaultRow r;
  r.id = e.id;
  r.title = e.title;
  r.username = e.username;
  r.host = secret(entry_host(view(e.url)));
  r.group = e.group;
  r.tags = e.tags;
  r.fav = e.fav;
  r.has_totp = !text::trim(view(e.totp)).empty();
  r.updated = e.updated;
  return r;
}

}  // namespace

namespace {

// The host of the everyday address "http(s)://plain.host.name[:port][/?#…]"
// without the full parser; nullopt for anything else (credentials, escapes,
// IP forms, labels starting "0x", international or punycode labels, white
// space, backslashes),
// which the parser then handles. Both give the same answer where this one
// answers at all.
std::optional<std::string> plain_web_host(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!text::iequals_ascii(scheme, "http") && !text::iequals_ascii(scheme, "https")) return std::nullopt;
  if (url.substr(colon + 1, 2) != "//") return std::nullopt;
  std::size_t start = colon + 3, i = start;
  bool last_label_numeric = true, label_start = true, has_letter = false;
  for (; i < url.size(); ++i) {
    char c = url[i];
    if (c == '/' || c == '?' || c == '#' || c == ':') break;
    if (c == '.') {
      label_start = true;
      continue;
    }
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9') && c != '-') return std::nullopt;
    if (label_start) {
      // A label written as a hexadecimal number ("0x7f000001", "0X1F")
      // makes the host an IPv4 address or an error when it is the last one:
      // left to the parser whatever its place.
      if (c == '0' && i + 1 < url.size() && (url[i + 1] == 'x' || url[i + 1] == 'X'))
        return std::nullopt;
      last_label_numeric = !alpha;
      if (url.substr(i, 4).size() == 4 && text::iequals_ascii(url.substr(i, 4), "xn--")) return std::nullopt;
    } else if (alpha) {
      last_label_numeric = false;
    }
    has_letter |= alpha;
    label_start = false;
  }
  std::string_view host = url.substr(start, i - start);
  // A numeric last label makes the host an IPv4 address (or an error).
  if (host.empty() || !has_letter || last_label_numeric || host.front() == '.' ||
      host.find("..") != std::string_view::npos)
    return std::nullopt;
  if (i < url.size() && url[i] == ':') {
    std::size_t p = i + 1, digits = 0;
    while (p < url.size() && url[p] >= '0' && url[p] <= '9' && digits < 6) ++p, ++digits;
    if (digits == 0 || digits > 5 || std::stoul(std::string(url.substr(i + 1, digits))) > 65535)
      return std::nullopt;
    i = p;
    if (i < url.size() && url[i] != '/' && url[i] != '?' && url[i] != '#') return std::nullopt;
  }
  for (std::size_t k = i; k < url.size(); ++k) {
    auto u = static_cast<unsigned char>(url[k]);
    if (u <= 0x20 || u == '\\' || u == 0x7F) return std::nullopt;
  }
  std::string out(host);
  if (out.back() == '.') return std::nullopt;
  text::ascii_lower_in_place(out);
  return out;
}

}  // namespace

std::string entry_host(std::string_view url) {
  if (auto fast = plain_web_host(url)) return *std::move(fast);
  auto parsed = tavix::url::parse(url);
  if (parsed.ok() && parsed->has_host()) return parsed->hostname;
  return std::string(url);
}

Result<RowList> VaultCore::vault_rows(std::string_view query, std::string_view group,
                                      bool fav_only) {
  TAVIX_ASSIGN_OR_RETURN(page, vault_rows_page(query, group, fav_only, 0, std::numeric_limits<std::uint64_t>::max()));
  return std::move(page.rows);
}

Result<RowPage> VaultCore::vault_rows_page(std::string_view query, std::string_view group,
                                           bool fav_only, std::uint64_t offset,
                                           std::uint64_t limit) {
  TAVIX_TRY(vault_touch());
  const std::string q = lower_unicode(text::trim(query));
  const std::string g = lower_unicode(text::trim(group));
  const Needle needle{q, is_ascii(q)};
  SecretString scratch;
  // Only the first offset + limit matches in list order are kept, in a heap
  // whose top is the last of them; the others are only counted. A page at
  // the top of a list of a million matches keeps a hundred, and a call
  // allocates nothing that grows with the vault.
  const std::uint64_t keep = limit > std::numeric_limits<std::uint64_t>::max() - offset ? limit : offset + limit;
  std::vector<Kept> best;
  std::uint64_t total = 0;
  auto take = [&](const Kept& k) {
    ++total;
    if (best.size() < keep) {
      best.push_back(k);
      std::push_heap(best.begin(), best.end(), listed_before);
    } else if (!best.empty() && listed_before(k, best.front())) {
      std::pop_heap(best.begin(), best.end(), listed_before);
      best.back() = k;
      std::push_heap(best.begin(), best.end(), listed_before);
    }
  };

  // One pass: true with the matches of one state of the list, false when
  // the list changed between two chunks. A pass that must not be torn
  // (after a few torn ones, while the list keeps changing) holds the lock
  // once.
  auto scan = [&](bool whole, std::uint64_t& rev) -> Result<bool> {
    best.clear();
    total = 0;
    std::size_t i = 0;
    for (bool first = true;; first = false) {
      std::lock_guard lock(state_mu_);
      if (!state_) return err(tr("已锁定"));
      if (first) rev = entries_rev_;
      else if (rev != entries_rev_) return false;
      const EntryList& entries = state_->entries;
      const std::size_t end = whole ? entries.size() : std::min(entries.size(), i + kRowsScanChunk);
      for (; i < end; ++i)
        if (row_matches(entries[i], needle, g, fav_only, scratch))
          take({entries[i].updated, static_cast<std::uint32_t>(i), entries[i].fav});
      if (i >= entries.size()) return true;
    }
  };

  constexpr int kTornPasses = 3;
  for (int pass = 0;; ++pass) {
    std::uint64_t rev = 0;
    Result<bool> whole_pass = scan(pass >= kTornPasses, rev);
    if (!whole_pass.ok()) {
      wipe(scratch);
      return std::move(whole_pass).take_error();
    }
    if (!*whole_pass) continue;
    std::sort_heap(best.begin(), best.end(), listed_before);  // list order, outside the lock
    RowPage page;
    page.total = total;
    page.offset = offset;
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, best.size()));
    std::lock_guard lock(state_mu_);
    if (!state_) {
      wipe(scratch);
      return err(tr("已锁定"));
    }
    // A writer that changed the list without counting it still never makes
    // a row of a place that is gone.
    const bool moved = rev != entries_rev_ || (!best.empty() &&
        std::max_element(best.begin(), best.end(), [](const Kept& a, const Kept& b) { return a.index < b.index; })
                ->index >= state_->entries.size());
    if (moved) continue;
    page.rows.reserve(best.size() - from);
    for (std::size_t k = from; k < best.size(); ++k) page.rows.push_back(make_row(state_->entries[best[k].index]));
    wipe(scratch);
    return page;
  }
}

namespace {
void append_rows_json(SecretString& out, const RowList& rows);
std::size_t rows_json_estimate(const RowList& rows) {
  std::size_t estimate = 2;
  for (const VaultRow& r : rows) {
    estimate += 120 + r.id.size() + r.title.size() + r.username.size() + r.host.size() +
                r.group.size();
    for (const SecretString& t : r.tags) estimate += t.size() + 3;
  }
  return estimate + estimate / 8;
}
}  // namespace

SecretString vault_rows_json(const RowList& rows) {
  // Sized up front: growing a zeroing buffer copies and wipes it each time.
  SecretString out;
  out.reserve(rows_json_estimate(rows));
  append_rows_json(out, rows);
  return out;
}

SecretString vault_row_page_json(const RowPage& page) {
  SecretString out;
  out.reserve(rows_json_estimate(page.rows) + 64);
  out.append("{\"total\":");
  out.append(std::to_string(page.total));
  out.append(",\"offset\":");
  out.append(std::to_string(page.offset));
  out.append(",\"rows\":");
  append_rows_json(out, page.rows);
  out.push_back('}');
  return out;
}

namespace {
void append_rows_json(SecretString& out, const RowList& rows) {
  out.push_back('[');
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VaultRow& r = rows[i];
    if (i) out.push_back(',');
    out.append("{\"id\":");
    write_json_string(out, view(r.id));
    out.append(",\"title\":");
    write_json_string(out, view(r.title));
    out.append(",\"username\":");
    write_json_string(out, view(r.username));
    out.append(",\"host\":");
    write_json_string(out, view(r.host));
    out.append(",\"group\":");
    write_json_string(out, view(r.group));
    out.append(",\"tags\":[");
    for (std::size_t k = 0; k < r.tags.size(); ++k) {
      if (k) out.push_back(',');
      write_json_string(out, view(r.tags[k]));
    }
    out.append("],\"fav\":");
    out.append(r.fav ? "true" : "false");
    out.append(",\"hasTotp\":");
    out.append(r.has_totp ? "true" : "false");
    out.append(",\"updated\":");
    out.append(std::to_string(r.updated));
    out.push_back('}');
  }
  out.push_back(']');
}
}  // namespace

}  // namespace tavix::vault

// The vault list: filtering, ordering and the rows the page shows.
#include <algorithm>
#include <optional>
#include <string>

#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "url/url.h"
#include "vault/entry_json.h"
#include "vault/text.h"
#include "vault/vault_core.h"

namespace tavix::vault {
namespace {

// True when q (already lower-cased) occurs in the lower-cased text.
bool contains_lower(std::string_view text, std::string_view q, SecretString& scratch) {
  if (text.size() == 0) return false;
  lower_unicode(text, scratch);
  return view(scratch).find(q) != std::string_view::npos;
}

bool row_matches(const Entry& e, std::string_view q, std::string_view g, bool fav_only,
                 SecretString& scratch) {
  if (fav_only && !e.fav) return false;
  if (!g.empty()) {
    lower_unicode(view(e.group), scratch);
    if (view(scratch) != g) return false;
  }
  if (q.empty()) return true;
  for (const SecretString* s : {&e.title, &e.username, &e.url, &e.group, &e.note})
    if (contains_lower(view(*s), q, scratch)) return true;
  for (const SecretString& t : e.tags)
    if (contains_lower(view(t), q, scratch)) return true;
  for (const Field& f : e.fields) {
    if (contains_lower(view(f.name), q, scratch)) return true;
    if (contains_lower(view(f.value), q, scratch)) return true;
  }
  return false;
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
  TAVIX_TRY(vault_touch());
  std::string q = lower_unicode(text::trim(query));
  std::string g = lower_unicode(text::trim(group));

  std::lock_guard lock(state_mu_);
  if (!state_) return err(tr("已锁定"));
  const EntryList& entries = state_->entries;
  SecretString scratch;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (row_matches(entries[i], q, g, fav_only, scratch)) kept.push_back(i);
  wipe(scratch);
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
    const Entry& x = entries[a];
    const Entry& y = entries[b];
    if (x.fav != y.fav) return x.fav;
    return x.updated > y.updated;
  });
  RowList rows;
  rows.reserve(kept.size());
  for (std::size_t i : kept) {
    const Entry& e = entries[i];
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
    rows.push_back(std::move(r));
  }
  return rows;
}

SecretString vault_rows_json(const RowList& rows) {
  // Sized up front: growing a zeroing buffer copies and wipes it each time.
  std::size_t estimate = 2;
  for (const VaultRow& r : rows) {
    estimate += 120 + r.id.size() + r.title.size() + r.username.size() + r.host.size() +
                r.group.size();
    for (const SecretString& t : r.tags) estimate += t.size() + 3;
  }
  SecretString out;
  out.reserve(estimate + estimate / 8);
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
  return out;
}

}  // namespace tavix::vault

/*
 * Cleans stored search-engine rows and checks address templates. normalize_search_engines only
 * trims the rows it is given and does not check their addresses. normalize_engine_url is the
 * strict check, applied here just to the older single address before it may lead the rebuilt list.
 */
#include "websearch/engines.h"

#include "text/trim.h"
#include "url/url.h"

namespace tavix::websearch {
namespace {

std::vector<SearchEngine> trimmed(const std::vector<SearchEngine>& rows) {
  std::vector<SearchEngine> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    SearchEngine e{std::string(text::trim(r.name)), std::string(text::trim(r.url))};
    if (!e.name.empty() || !e.url.empty()) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::optional<SearchEngine> normalize_engine_url(std::string_view tmpl) {
  std::string t(text::trim(tmpl));
  if (t.find("://") == std::string::npos) t = "https://" + t;
  if (t.find("{q}") == std::string::npos) return std::nullopt;
  std::string probe;
  for (size_t i = 0; i < t.size();) {
    if (t.compare(i, 3, "{q}") == 0) {
      i += 3;
    } else {
      probe += t[i++];
    }
  }
  auto u = url::parse(probe);
  if (!u.ok()) return std::nullopt;
  if (u->scheme() != "http" && u->scheme() != "https") return std::nullopt;
  // host is a view into u, so the name must be copied out before u goes away.
  std::string_view host = u->hostname;
  if (host.empty()) return std::nullopt;
  while (host.size() >= 4 && host.substr(0, 4) == "www.") host.remove_prefix(4);
  return SearchEngine{std::string(host), std::move(t)};
}

std::vector<SearchEngine> normalize_search_engines(const std::vector<SearchEngine>& rows,
                                                   const std::optional<std::string>& legacy_engine,
                                                   const std::optional<std::string>& legacy_url) {
  std::vector<SearchEngine> out = trimmed(rows);
  // Presence alone triggers the rebuild: an unusable older address still brings back the built-in
  // list, just without a leading row.
  if (!out.empty() || (!legacy_engine && !legacy_url)) return out;
  std::vector<SearchEngine> rebuilt;
  if (legacy_url) {
    if (auto e = normalize_engine_url(*legacy_url)) rebuilt.push_back(std::move(*e));
  }
  for (auto& e : default_search_engines()) rebuilt.push_back(std::move(e));
  return trimmed(rebuilt);
}

}  // namespace tavix::websearch

// Engine ids and search addresses: the usable rows of the stored list
// numbered for the pages, the choice of an engine by id, and the filling of
// a template with a keyword. Pure functions over the rows the caller read,
// safe from any thread; nothing is cached, so each search sees the
// preferences as they are now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.h"

namespace tavix::websearch {

// A usable row as the pages and the commands see it. id is its decimal
// position among the usable rows ("0", "1", ...): unusable rows take no
// number, so ids stay dense. url still holds "{q}".
struct ResolvedEngine {
  std::string id, name, url;
  friend bool operator==(const ResolvedEngine&, const ResolvedEngine&) = default;
};

// The row's display name (its name, else the template's host label) and
// its normalised template, or nothing when the address is not usable.
std::optional<SearchEngine> resolve_engine(const SearchEngine& row);

// Every usable row in the user's order, numbered from 0.
std::vector<ResolvedEngine> usable_engines(const std::vector<SearchEngine>& rows);

// The engine an id names. The id is trimmed and read as an unsigned decimal
// with at most one leading "+"; an absent or unreadable id, 0, or a number
// past the end all give the first usable row. Nothing only when no row is
// usable.
std::optional<ResolvedEngine> pick_search_engine(const std::vector<SearchEngine>& rows,
                                                 std::optional<std::string_view> id);

// A keyword's bytes for a search address: ASCII letters, digits and
// "-._~" kept, every other byte as %XX with upper-case hex.
std::string percent_encode(std::string_view text);

// The template with every "{q}" replaced by the trimmed, encoded keyword,
// as the URL parser writes it out. Nothing for a blank keyword, or when the
// filled address does not parse or is not http(s) with a host.
std::optional<std::string> fill_search_url(const ResolvedEngine& engine, std::string_view keyword);

struct DefaultSearch {
  std::string url, name;
  friend bool operator==(const DefaultSearch&, const DefaultSearch&) = default;
};

// The keyword's address on the first usable row, with that row's display
// name; nothing when no row is usable or the address cannot be built.
std::optional<DefaultSearch> search_url_default_engine(const std::vector<SearchEngine>& rows,
                                                       std::string_view keyword);

// The display name of the first usable row (the default engine).
std::optional<std::string> first_engine_field(const std::vector<SearchEngine>& rows);

}  // namespace tavix::websearch

// Cleaning the stored list of web-search engines. Pure functions, safe from
// any thread. The built-in list is records' default_search_engines().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/prefs.h"

namespace tavix::websearch {

// An address template the search can use: trimmed, "https://" put in front
// when it has no "://", holding "{q}", and (with every "{q}" taken out) an
// http or https address with a host. name is that host without leading
// "www." labels; url is the normalised template, not the parsed form.
std::optional<SearchEngine> normalize_engine_url(std::string_view tmpl);

// The stored list cleaned: names and addresses trimmed, rows empty in both
// dropped. An empty result with a value of either key of the older
// single-engine form present becomes the built-in list, led by the older
// address when it is usable. An empty list without those keys stays empty.
std::vector<SearchEngine> normalize_search_engines(const std::vector<SearchEngine>& rows,
                                                   const std::optional<std::string>& legacy_engine,
                                                   const std::optional<std::string>& legacy_url);

}  // namespace tavix::websearch

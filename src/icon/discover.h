// Finding a site's icon: the link tags of its page, the icons of the web
// app manifests those name, the candidates' scores, the /favicon.ico
// fallback, and the "data:" URLs an icon may be given as.
//
// Threads: free functions without shared state; the network goes through
// the Net given, which may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icon/fetch.h"

namespace tavix::icon {

// Bounds of the link-tag scan; no real page comes near them.
inline constexpr std::size_t kMaxLinkTagBytes = 8 * 1024;  // a tag's text is cut here
inline constexpr std::size_t kMaxLinkAttrs = 64;           // attributes kept per tag
inline constexpr std::size_t kMaxLinkTags = 1000;          // link tags kept per page
inline constexpr std::size_t kMaxManifests = 4;            // only the last ones are fetched (later ones win)
// Bounds of a "data:" URL.
inline constexpr std::size_t kMaxDataHeader = 256;
inline constexpr std::size_t kMaxDataPayload = 2'800'000;

// Attribute names ASCII-lower-cased; values as written.
using LinkTag = std::vector<std::pair<std::string, std::string>>;

// The value of the first attribute of that name, or none.
const std::string* link_attr(const LinkTag& tag, std::string_view name);

std::vector<LinkTag> scan_link_tags(std::string_view html);

std::int64_t icon_sizes_score(std::string_view sizes);

// An absolute http(s) address, or none.
std::optional<std::string> resolve_icon_href(std::string_view base, std::string_view href);

// The chosen icon's address (or a "data:" URL as written), or none.
std::optional<std::string> parse_icon_links(std::string_view page_url, std::string_view html, Net& net);

std::optional<std::string> decode_data_url(std::string_view text);

// fetch_page on the key, then parse_icon_links with the final address.
std::optional<std::string> discover_icon_url(std::string_view key, Net& net);

}  // namespace tavix::icon

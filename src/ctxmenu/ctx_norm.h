// Canonical forms of the context-menu and select-menu preferences. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::ctxmenu {

// Group bits of the ctxGroups preference.
enum CtxGroup : uint8_t { kGeneric = 1, kSite = 2, kExplorer = 4, kBrowser = 8 };
inline constexpr uint8_t kAllGroups = kGeneric | kSite | kExplorer | kBrowser;

// The mask of a ctxGroups text: parts split at ",", trimmed and ASCII
// lower-cased; the four group words set their bit; no known word: all four.
uint8_t parse_ctx_groups(std::string_view text);

// The words of the mask in the order generic, site, explorer, browser,
// joined by ",".
std::string normalize_ctx_groups(std::string_view text);

// A list of program names (ctxExclude, selectMenuExclude): parts trimmed and
// ASCII lower-cased, empty parts and repeats dropped (the first stays),
// joined by ",".
std::string normalize_ctx_exclude(std::string_view text);

}  // namespace tavix::ctxmenu

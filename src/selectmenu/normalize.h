// The selected text as the cards see it, and its form in diagnostic lines.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavix::selectmenu {

// Zero-width characters (U+200B..U+200D, U+2060, U+FEFF) removed, white
// space runs made one space (none at the ends), quotes, brackets and
// punctuation stripped at both ends, then at most 256 characters.
std::string normalize_selection(std::string_view text);

// What a "[sel]" line says of a selection: its length, "41 字", never its
// characters (selected passwords and tokens would land in the diagnostics).
std::string describe_for_log(std::string_view text);

}  // namespace tavix::selectmenu

// Case folding for the file index: names and query terms are compared in
// one folded form, each code point lowered by the C library's Unicode
// tables (the C.UTF-8 locale), so "Ä" finds "ä" and "Σ" finds "σ" as "A"
// finds "a". Invalid UTF-8 bytes are kept as they are.
//
// Threads: any (the locale is made once, on first use).
#pragma once

#include <string>
#include <string_view>

namespace tavix::fileindex {

std::string fold(std::string_view text);
// Appends the folded text to `out`.
void fold_into(std::string_view text, std::string& out);

}  // namespace tavix::fileindex

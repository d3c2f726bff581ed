// The strict JSON text reader and the writers shared by every record.
//
// Reading. nlohmann's own parser keeps the last of a repeated key and skips a
// byte-order mark; the program's files need both seen. parse_text() runs a
// SAX layer over nlohmann's lexer and builds a tree whose objects keep every
// member in text order, repeated keys included, so the record readers can
// tell a repeated record key (an error) from a repeated unknown key (fine).
// It also enforces the nesting limit and refuses a leading byte-order mark;
// nothing but white space may follow the value.
//
// Writing. One escaper and one layout for every writer: only the quotation
// mark, the reverse solidus and U+0000..U+001F are escaped; everything else,
// non-ASCII text included, is written as it stands. Each byte that is not
// part of well-formed UTF-8 becomes one U+FFFD, so a writer never fails and
// never emits a file that its own reader would refuse.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tavix::json {

// Arrays and objects nest at most this deep; one level more is refused.
inline constexpr int kMaxDepth = 127;

// The tree of a strictly read text: members in text order, repeated keys kept.
using TextTree = nlohmann::ordered_json;

Result<TextTree> parse_text(std::string_view text, int max_depth = kMaxDepth);

// A generic value from text (agent and phone bodies): a repeated key keeps
// its last value, members in byte order. Same nesting limit, no mark skipped.
Result<nlohmann::json> parse_generic(std::string_view text, int max_depth = kMaxDepth);

// True when arrays and objects in text open deeper than max_depth (strings
// skipped; the text need not be valid). Lets a caller tell a too-deep value,
// which it refuses, from other bad text.
bool nests_deeper_than(std::string_view text, int max_depth = kMaxDepth);

// A generic value from a text tree: the last of a repeated key wins.
nlohmann::json to_generic(const TextTree& tree);

// Byte-order marks: the loaders that drop one drop exactly one.
inline constexpr std::string_view kBom = "\xEF\xBB\xBF";
std::string_view strip_one_bom(std::string_view text);

// "line L, column C" of a byte offset (1-based, columns in bytes).
std::string describe_position(std::string_view text, std::size_t offset);

// Writers. `depth` is the indentation level of the value being written
// (0 at the top); a negative depth means the compact layout.
void append_string(std::string& out, std::string_view s);
void append_double(std::string& out, double d);
void append_value(std::string& out, const nlohmann::json& v, int depth);
void newline_indent(std::string& out, int depth);

}  // namespace tavix::json

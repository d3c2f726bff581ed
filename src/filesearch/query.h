// From a file search request to the engine's query, and the file records'
// small rules: the category table and its extensions, the preview kind of
// an extension, the tabs as the pages show them, a hit for a path.
//
// The query language the engine reads (README "File search queries"):
// white-space separated terms must all match, ignoring case; "…" is one
// term; a leading "!" negates a term; "a|b" matches either; "*" and "?"
// make a pattern over the whole name; a term matches the name, or the full
// path when path matching is on or the term holds "/"; and the terms
// "file:" (files only), "folder:" (folders only), "ext:a;b" (one of these
// extensions) and "path:term" (term matched against the full path).
//
// Pure and stateless except file_hit_from_path (one metadata read); any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/files.h"

namespace tavix::filesearch {

inline constexpr std::string_view kFavCategory = "fav";
inline constexpr std::uint32_t kDefaultLimit = 200;
inline constexpr std::uint32_t kMaxLimit = 1000;

struct CategoryRow {
  std::string_view id;
  std::string_view label;  // untranslated
  std::vector<std::string_view> exts;
};

// The nine rows, "all" first and "other" last (both without extensions).
const std::vector<CategoryRow>& categories();

// The engine query for a trimmed, non-empty query and a tab id.
std::string build_query(std::string_view trimmed_query, std::string_view cat);

// Whether the terms also match folder paths: asked for, or the untrimmed
// query holds two or more words (white space inside double quotes does not
// end a word).
bool wants_path(std::string_view query, bool match_path);

// 1 to 1000; absent is 200.
std::uint32_t clamp_limit(std::optional<std::uint32_t> limit);

// "text", "image", "video" or "audio" for an extension (lower case) of
// those rows, "other" for everything else.
std::string file_kind_of_ext(std::string_view ext);

// The extension of a file name, lower-cased in ASCII, without the dot;
// empty when the only dot is the first character or there is none.
std::string ext_of_name(std::string_view name);

// The ten tabs with their labels translated (the caller's language).
std::vector<FileCategory> file_category_list();

// A hit for a path that did not come from the engine (favourites): name and
// folder split at the last "/" (trailing ones ignored for the split, kept in
// `path`), metadata read following links; a path that cannot be read is a
// hit marked missing.
FileHit file_hit_from_path(std::string_view path);

}  // namespace tavix::filesearch

// The query language of the file search (README "File search queries"),
// read once per query and matched against each entry of the table:
// white-space separated terms, all of which must match; "…" makes one term
// of what it encloses; a leading "!" negates a term; "a|b" matches either;
// a term with "*" or "?" is a pattern over the whole subject; a term
// matches the entry's name, or its full path when path matching is on or
// the term holds "/"; "file:", "folder:", "ext:a;b" and "path:term". Texts
// are compared in folded form (fold.h).
//
// Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::fileindex {

struct QueryTerm {
  enum class Kind { Text, Files, Folders, Ext };
  Kind kind = Kind::Text;
  bool negate = false;
  bool path = false;                // "path:": always the full path
  std::vector<std::string> alts;    // folded alternatives; the extensions of "ext:"
  std::vector<bool> wild;           // per alternative: holds "*" or "?"
  std::vector<bool> slash;          // per alternative: holds "/"
};

struct ParsedQuery {
  std::vector<QueryTerm> terms;
};

ParsedQuery parse_query(std::string_view query);

// What a term is matched against. `folded_path` is asked only when a term
// needs the full path.
struct MatchSubject {
  std::string_view folded_name;
  bool folder = false;
  const std::function<std::string_view()>* folded_path = nullptr;
};

bool matches(const ParsedQuery& q, bool match_path, const MatchSubject& s);

// Whether some term reads the full path (given the path-matching switch).
bool needs_path(const ParsedQuery& q, bool match_path);

// "*" any run (also empty), "?" one character; over the whole text.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace tavix::fileindex

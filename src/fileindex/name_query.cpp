/*
 * Parses a query into folded terms and tests table entries against them. parse_query() splits the
 * text, strips the "!" and recognises the prefixes; matches() then requires every term to agree
 * with its negate flag. Subjects must arrive already folded, because comparison here is plain byte
 * equality. needs_path() applies the same path rule as the matching, so a caller can learn
 * beforehand whether full paths will be read.
 */
#include "fileindex/name_query.h"

#include "fileindex/fold.h"
#include "text/utf8.h"

namespace tavix::fileindex {
namespace {

bool is_wild(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Splits at white space outside double quotes; the quotes themselves go.
std::vector<std::string> split_terms(std::string_view query) {
  // Quotes may open inside a word: a"b c"d gives the single term "ab cd". An unclosed quote runs
  // to the end of the query, and an empty pair yields no term.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : query) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') && !quoted) {
      if (any && !cur.empty()) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<std::string> split_on(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty pieces are dropped, so "a||b" gives "a" and "b". The last piece sets start to size + 1,
  // which ends the loop.
  while (start <= s.size()) {
    auto end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The extension of a folded name: after its last ".", unless that dot opens it.
std::string_view ext_of(std::string_view name) {
  auto dot = name.rfind('.');
  // ".profile" has no extension, while "a.tar.gz" has "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool term_hits(const QueryTerm& t, bool match_path, const MatchSubject& s) {
  switch (t.kind) {
    case QueryTerm::Kind::Files:
      return !s.folder;
    case QueryTerm::Kind::Folders:
      return s.folder;
    case QueryTerm::Kind::Ext: {
      if (s.folder) return false;
      auto e = ext_of(s.folded_name);
      // "ext:." leaves an empty alternative, which would otherwise equal the missing extension of
      // a plain name.
      if (e.empty()) return false;
      for (const auto& a : t.alts)
        if (a == e) return true;
      return false;
    }
    case QueryTerm::Kind::Text:
      for (std::size_t ai = 0; ai < t.alts.size(); ++ai) {
        const std::string& a = t.alts[ai];
        // Decided per alternative: in "src/|txt" the first is sought in the path and the second in
        // the name.
        bool whole = t.path || match_path || t.slash[ai];
        if (!whole) {
          if (t.wild[ai] ? wildcard_match(a, s.folded_name) : s.folded_name.find(a) != std::string_view::npos)
            return true;
        } else if (s.folded_path) {
          std::string_view p = (*s.folded_path)();
          if (t.wild[ai] ? wildcard_match(a, p) : p.find(a) != std::string_view::npos) return true;
        }
      }
      return false;
  }
  return false;
}

}  // namespace

ParsedQuery parse_query(std::string_view query) {
  ParsedQuery q;
  for (auto& raw : split_terms(query)) {
    std::string_view w = raw;
    QueryTerm t;
    if (!w.empty() && w[0] == '!') {
      t.negate = true;
      w.remove_prefix(1);
    }
    // Folding before the prefix tests makes "EXT:" work like "ext:".
    std::string lw = fold(w);
    if (lw == "file:") {
      t.kind = QueryTerm::Kind::Files;
    } else if (lw == "folder:") {
      t.kind = QueryTerm::Kind::Folders;
    } else if (starts_with(lw, "ext:")) {
      t.kind = QueryTerm::Kind::Ext;
      for (auto& e : split_on(std::string_view(lw).substr(4), ';')) {
        if (!e.empty() && e[0] == '.') e.erase(0, 1);
        t.alts.push_back(e);
      }
    } else {
      std::string_view body = lw;
      if (starts_with(body, "path:")) {
        t.path = true;
        body.remove_prefix(5);
      }
      t.alts = split_on(body, '|');
      if (t.alts.empty()) continue;  // nothing left to match: no condition
      // wild and slash must stay parallel to alts, since term_hits() reads all three with one
      // index.
      for (const auto& a : t.alts) {
        t.wild.push_back(is_wild(a));
        t.slash.push_back(a.find('/') != std::string::npos);
      }
    }
    q.terms.push_back(std::move(t));
  }
  return q;
}

bool needs_path(const ParsedQuery& q, bool match_path) {
  for (const auto& t : q.terms) {
    if (t.kind != QueryTerm::Kind::Text) continue;
    if (t.path || match_path) return true;
    for (bool s : t.slash)
      if (s) return true;
  }
  return false;
}

bool matches(const ParsedQuery& q, bool match_path, const MatchSubject& s) {
  // A plain term rejects the entry when it misses, a negated one when it hits. With no terms,
  // everything matches.
  for (std::size_t i = 0; i < q.terms.size(); ++i)
    if (term_hits(q.terms[i], match_path, s) == q.terms[i].negate) return false;
  return true;
}

bool wildcard_match(std::string_view p, std::string_view t) {
  // Greedy with one back-track point: linear in practice, never exponential.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  // An undecodable byte counts as one character, so the scan always advances.
  auto char_len = [&](std::size_t i) {
    auto step = text::utf8_decode_at(t, i);
    return step.len ? step.len : std::size_t{1};
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '?') {
      ++pi;
      ti += char_len(ti);
    } else if (pi < p.size() && p[pi] == '*') {
      // The star first takes nothing, and a later star replaces an earlier one as the point to
      // return to.
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more whole character and the rest is tried again.
      // For "*ab" on "aab", "b" fails at index 1, mark moves from 0 to 1, and "ab" then matches.
      pi = star + 1;
      mark += char_len(mark);
      ti = mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace tavix::fileindex

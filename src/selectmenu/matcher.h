// The card patterns: PCRE2 with UTF and UCP (characters, not bytes; Unicode
// \s and classes; leftmost-first alternation), "." not matching a line
// feed, no multi-line mode. A compiled pattern larger than
// kPatternSizeLimit fails like a compile error, and every match is bounded
// by match and depth limits, so a pattern that backtracks catastrophically
// costs milliseconds on a 256-character selection; a match that hits a
// limit counts as no match.
//
// Threads: a Matcher is immutable once compiled and may be shared; each
// call makes its own match data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::selectmenu {

inline constexpr std::uint32_t kMatchLimit = 100000;
inline constexpr std::uint32_t kDepthLimit = 2000;

// One match: each group's text, none for a group that took no part.
struct Match {
  std::size_t start = 0, end = 0;  // byte offsets of group 0
  std::vector<std::optional<std::string>> groups;
};

class Matcher {
 public:
  // The compile error is PCRE2's message with its offset.
  static Result<std::shared_ptr<const Matcher>> compile(std::string_view pattern, bool case_insensitive);
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The leftmost match in the text; none when there is none, the text is
  // not UTF-8, or a limit was hit. Without `groups` the groups stay empty
  // (a test that only asks whether it matches copies nothing).
  std::optional<Match> find(std::string_view text, bool groups = true) const;
  // The leftmost match, counted only when it spans the whole text. The
  // leftmost match can only span the text when it starts at its first
  // character, so only that start is tried.
  std::optional<Match> whole(std::string_view text, bool groups = true) const;

  std::size_t compiled_size() const;

 private:
  Matcher(void* code, std::uint32_t captures) : code_(code), captures_(captures) {}
  std::optional<Match> run(std::string_view text, bool anchored, bool groups) const;
  void* code_;  // pcre2_code_8
  std::uint32_t captures_;  // asked once: every selection runs every pattern
};

// The one way the select menu compiles its patterns (built-in and plug-in).
inline Result<std::shared_ptr<const Matcher>> compile_matcher(std::string_view pattern, bool case_insensitive) {
  return Matcher::compile(pattern, case_insensitive);
}

}  // namespace tavix::selectmenu

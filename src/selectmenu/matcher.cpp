// Wraps PCRE2 patterns as shared, read-only Matcher objects that can be run from several threads.
// compile() builds the code and turns down oversized patterns; find() and whole() both go through
// run(), which copies the result out of a scratch block. The code-unit width has to be defined
// before pcre2.h is included, as the header picks its 8-bit function names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "selectmenu/matcher.h"

#include <pcre2.h>

#include "selectmenu/limits.h"

namespace tavix::selectmenu {
namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

// A negative result means that no full message could be written, so the bare number is used.
// Otherwise n is the length without the closing zero.
std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The match context with the limits, made once and shared (read only).
pcre2_match_context* limits_context() {
  // Built once on first use and kept for the life of the process. The limits stop a pattern that
  // backtracks heavily, and run() then reports no match.
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    return c;
  }();
  return ctx;
}

}  // namespace

// The compiled code belongs to the Matcher from its construction on and is freed by its
// destructor. Until then each early return has to free it here, as the size check does.
Result<std::shared_ptr<const Matcher>> Matcher::compile(std::string_view pattern, bool case_insensitive) {
  std::uint32_t opts = PCRE2_UTF | PCRE2_UCP;
  if (case_insensitive) opts |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), opts, &err, &off,
                                   nullptr);
  if (!code) return Error{error_text(err) + " (offset " + std::to_string(off) + ")"};
  std::size_t size = 0;
  pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
  if (size > kPatternSizeLimit) {
    pcre2_code_free(code);
    return Error{"compiled pattern too large (" + std::to_string(size) + " bytes, limit " +
                 std::to_string(kPatternSizeLimit) + ")"};
  }
  std::uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  return std::shared_ptr<const Matcher>(new Matcher(code, captures));
}

Matcher::~Matcher() { pcre2_code_free(as_code(code_)); }

std::size_t Matcher::compiled_size() const {
  std::size_t size = 0;
  pcre2_pattern_info(as_code(code_), PCRE2_INFO_SIZE, &size);
  return size;
}

std::optional<Match> Matcher::run(std::string_view text, bool anchored, bool groups) const {
  pcre2_code* code = as_code(code_);
  const std::uint32_t captures = captures_;
  // One match block per thread, big enough for the usual patterns; a
  // pattern with more groups gets one of its own.
  constexpr std::uint32_t kPairs = 64;
  thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> shared(
      pcre2_match_data_create(kPairs, nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> own(nullptr, &pcre2_match_data_free);
  pcre2_match_data* md = shared.get();
  // Slot 0 holds the whole match, so a pattern with 63 groups still fits the 64 pairs and one with
  // 64 needs its own block.
  if (captures + 1 > kPairs) {
    own.reset(pcre2_match_data_create_from_pattern(code, nullptr));
    md = own.get();
  }
  if (!md) return std::nullopt;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       anchored ? PCRE2_ANCHORED : 0, md, limits_context());
  // No match, a limit reached and text that is not valid UTF-8 all come out as none; callers
  // cannot tell them apart.
  if (rc <= 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.start = ov[0];
  m.end = ov[1];
  if (groups) {
    m.groups.resize(captures + 1);
    for (std::uint32_t i = 0; i <= captures; ++i) {
      // rc is one more than the highest group that was set, so later slots must not be read. With
      // "(a)|(b)", "a" gives rc 2 and group 2 is skipped; "b" gives rc 3 and group 1 is marked
      // unset. Skipped groups keep their default value.
      if (i >= static_cast<std::uint32_t>(rc) || ov[2 * i] == PCRE2_UNSET) continue;
      m.groups[i] = std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  return m;
}

std::optional<Match> Matcher::find(std::string_view text, bool groups) const { return run(text, false, groups); }

// The end is compared as well because "$" can also match just before a final newline. Only the
// first match found is looked at: "a|ab" on "ab" stops at "a" and gives none, so the longer
// alternative belongs first.
std::optional<Match> Matcher::whole(std::string_view text, bool groups) const {
  auto m = run(text, true, groups);
  if (m && m->start == 0 && m->end == text.size()) return m;
  return std::nullopt;
}

}  // namespace tavix::selectmenu

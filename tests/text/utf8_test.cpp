/*
 * Runs the UTF-8 helpers and the trimming over hand-written byte strings, ill-formed ones
 * included, and compares the results with exact bytes. The tests go from whole-string decoding to
 * counting, single decode steps, encoding, cutting and trimming. They share constants but no
 * state, so their order does not matter. What joins them is one notion of a unit: a well-formed
 * sequence, or one ill-formed piece that is replaced, counted and stepped over as a whole.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include "text/trim.h"

namespace tavix::text {
namespace {

constexpr std::string_view R = kReplacementUtf8;

// Gives the expected lossy text for n rejected pieces. F0 8F BF BF needs rep(4): 8F cannot follow
// F0, so F0 is rejected alone and each byte after it is a stray.
std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += R;
  return s;
}

// One table for the decoding rule: validity, the lossy form and the code
// point count must agree on every input.
TEST(Utf8, DecodesByTheStrictRule) {
  // The count is taken over the lossy form, so a replacement counts as one: a, 80, b gives 3.
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string lossy;
    std::size_t count;
  };
  // The NUL case passes its length, since a plain literal would end at the NUL. Literals such as
  // "a\x80" "b" are split because a hex escape would take the b as another digit.
  const Case cases[] = {
      {"empty", "", true, "", 0},
      {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80", 3},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", 1},
      {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF", 1},
      {"first after surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80", 1},
      {"overlong space", "\xC0\xA0x\xC0\xA0", false, rep(2) + "x" + rep(2), 5},
      {"overlong slash", "\xC0\xAF", false, rep(2), 2},
      {"overlong three bytes", "\xE0\x80\xAF", false, rep(3), 3},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, rep(4), 4},
      {"high surrogate", "\xED\xA0\x80", false, rep(3), 3},
      {"low surrogate", "\xED\xBF\xBF", false, rep(3), 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, rep(4), 4},
      {"F5 lead", "\xF5\x80\x80\x80", false, rep(4), 4},
      {"lone continuation", "a\x80" "b", false, "a" + rep(1) + "b", 3},
      {"FF byte", "\xFF", false, rep(1), 1},
      // A sequence cut short is one maximal subpart: one replacement.
      {"cut three-byte at end", "a\xE4\xB8", false, "a" + rep(1), 2},
      {"cut four-byte at end", "\xF0\x9F\x98", false, rep(1), 1},
      {"cut four-byte before ascii", "\xF0\x9F" "a", false, rep(1) + "a", 2},
      {"lead at the very end", "ab\xC3", false, "ab" + rep(1), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_valid(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8_count(c.bytes), c.count);
    // Holds for the ill-formed rows too: no part of a broken sequence may be copied through.
    EXPECT_TRUE(utf8_valid(utf8_lossy(c.bytes)));
  }
}

// ASCII is counted eight bytes at a time: a sequence or a stray byte at
// every place in and around such a block is still counted once.
TEST(Utf8, CountAgreesWhereverTheFirstNonAsciiByteFalls) {
  // A whole sequence, a stray byte and a cut sequence each count as one, hence before + 1 + after:
  // 17 and 9 give 27.
  for (std::string_view odd : {std::string_view("\xE4\xB8\x80"), std::string_view("\xFF"),
                               std::string_view("\xF0\x9F\x98")}) {
    // Up to 17 moves the odd piece through two full blocks of eight and one byte past them.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
        std::string s = std::string(before, 'a') + std::string(odd) + std::string(after, 'b');
        EXPECT_EQ(utf8_count(s), before + 1 + after) << before << " + " << after;
        EXPECT_EQ(utf8_ascii_end(s, 0), before);
        // The scan restarts just behind the odd piece, often in the middle of a block; with
        // nothing after it, the start already equals the size.
        EXPECT_EQ(utf8_ascii_end(s, before + odd.size()), s.size());
      }
    }
  }
}

TEST(Utf8, DecodeStepGivesCodePointOrReplacement) {
  auto st = utf8_decode_at("x\xF0\x9F\x98\x80", 1);
  EXPECT_TRUE(st.ok);
  EXPECT_EQ(st.cp, U'\U0001F600');
  EXPECT_EQ(st.len, 4u);
  // The length covers both bytes of the cut sequence, so a caller stepping by it meets one
  // replacement, not two.
  st = utf8_decode_at("\xE4\xB8", 0);
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(st.cp, kReplacementChar);
  EXPECT_EQ(st.len, 2u);

  std::string out;
  // Covers all four encoded lengths and the highest scalar, appended to one string to show that
  // earlier text stays.
  for (char32_t cp : {U'a', U'\u00E9', U'\u4E00', U'\U0001F600', U'\U0010FFFF'}) utf8_append(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8, CutsOnlyBetweenSequences) {
  const std::string text = "ab\xE4\xB8\x80\xF0\x9F\x98\x80";  // a b 一 😀
  struct Case {
    std::size_t limit;
    std::string want;
  };
  // The text is 2 + 3 + 4 = 9 bytes, so limits 3 and 4 split the first sequence and 6 and 8 the
  // second. At 100, substr stops at the end.
  const Case cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab\xE4\xB8\x80"}, {6, "ab\xE4\xB8\x80"},
      {8, "ab\xE4\xB8\x80"}, {9, text}, {100, text},
  };
  // Text cut at a byte limit: only an incomplete, so far well-formed tail goes.
  for (const auto& c : cases)
    EXPECT_EQ(utf8_drop_cut_tail(std::string_view(text).substr(0, c.limit)), c.want) << c.limit;
  EXPECT_EQ(utf8_drop_cut_tail("ab\xE4\xB8"), "ab");
  EXPECT_EQ(utf8_drop_cut_tail("ab\xE4"), "ab");
  EXPECT_EQ(utf8_drop_cut_tail("\xF0\x9F\x98"), "");
  EXPECT_EQ(utf8_drop_cut_tail("ab\xE4\xB8\x80"), "ab\xE4\xB8\x80");
  EXPECT_EQ(utf8_drop_cut_tail("ab\xE0\x80"), "ab\xE0\x80");  // overlong start: damage, kept
  EXPECT_EQ(utf8_drop_cut_tail("ab\xED\xA0"), "ab\xED\xA0");  // surrogate start: kept
  EXPECT_EQ(utf8_drop_cut_tail("ab\x80"), "ab\x80");
  EXPECT_EQ(utf8_drop_cut_tail(""), "");

  EXPECT_EQ(utf8_first_chars("\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89", 2), "\xE4\xB8\x80\xE4\xBA\x8C");
  // The cut E4 B8 is one character and comes back as its raw bytes, not as a replacement.
  EXPECT_EQ(utf8_first_chars("a\xE4\xB8" "bc", 3), "a\xE4\xB8" "b");
  EXPECT_EQ(utf8_first_chars("ab", 5), "ab");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"ascii and ideographic", " \t\xC2\xA0x y\xE3\x80\x80\r\n", "x y"},
      {"only white", "\xE3\x80\x80\xE2\x80\x83 \xC2\x85", ""},
      {"every kind", "\x0B\x0C\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F" "a",
       "a"},
      {"zero-width space is text", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"BOM is text", "\xEF\xBB\xBFx ", "\xEF\xBB\xBFx"},
      // C0 A0 is an ill-formed overlong form of U+0020, not a space.
      {"overlong space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"overlong NBSP", "\xE0\x82\xA0x", "\xE0\x82\xA0x"},
      {"stray byte stays", "\xFF ", "\xFF"},
      {"cut space at end", "x\xE3\x80", "x\xE3\x80"},
      {"continuation before space", "x\x80 ", "x\x80"},
      {"four-byte text", " \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.name;
  // These two refusals match the zero-width space and BOM rows above.
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

}  // namespace
}  // namespace tavix::text

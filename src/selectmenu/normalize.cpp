/*
 * Cleans selected text in one pass over its code points, then trims and cuts the collected list.
 * Each kept code point carries the bytes it came from. Trimming and the length limit therefore
 * count characters, while the output is joined from bytes.
 */
#include "selectmenu/normalize.h"

#include <vector>

#include "selectmenu/limits.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::selectmenu {
namespace {

bool zero_width(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

bool edge_mark(char32_t c) {
  switch (c) {
    case 0x22: case 0x27: case 0x2018: case 0x2019: case 0x201C: case 0x201D:
    case 0x28: case 0x29: case 0xFF08: case 0xFF09: case 0x5B: case 0x5D: case 0x3010: case 0x3011:
    case 0x7B: case 0x7D: case 0x3C: case 0x3E:
    case 0x21: case 0xFF01: case 0x3F: case 0xFF1F: case 0x3B: case 0xFF1B: case 0x3A: case 0xFF1A:
    case 0x2C: case 0xFF0C: case 0x2E: case 0x3002: case 0x3001:
      return true;
    default:
      return c >= 0x300A && c <= 0x300F;
  }
}

struct Cp {
  char32_t cp;
  std::string_view bytes;
};

}  // namespace

std::string normalize_selection(std::string_view text) {
  std::vector<Cp> cps;
  cps.reserve(text.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    auto st = text::utf8_decode_at(text, i);
    std::string_view bytes = text.substr(i, st.len);
    i += st.len;
    if (st.ok && zero_width(st.cp)) continue;
    if (st.ok && text::is_white_space(st.cp)) {
      // The space is only remembered here and written once a later character is kept, so runs at
      // the ends vanish. "a", tab, U+200B, space, "b" gives "a b".
      pending_space = !cps.empty();
      continue;
    }
    if (pending_space) cps.push_back({U' ', " "});
    pending_space = false;
    // Bytes that do not decode are passed on unchanged; the replacement character is only what
    // edge_mark() compares.
    cps.push_back({st.ok ? st.cp : text::kReplacementChar, bytes});
  }
  std::size_t b = 0, e = cps.size();
  while (b < e && edge_mark(cps[b].cp)) ++b;
  while (e > b && edge_mark(cps[e - 1].cp)) --e;
  // Cut after the marks are stripped, so stripped marks do not use up the limit.
  if (e - b > static_cast<std::size_t>(kSelectionMaxChars)) e = b + kSelectionMaxChars;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = b; i < e; ++i) out.append(cps[i].bytes);
  return out;
}

std::string describe_for_log(std::string_view text) { return std::to_string(text::utf8_count(text)) + " 字"; }

}  // namespace tavix::selectmenu

/*
 * Turns names into search keys in two stages. PinyinMap::parse reads the table into a list of
 * distinct syllables and gives each character indices into it. search_keys then walks a name,
 * collecting one part of alternatives per character for full pinyin and another for initials, and
 * combinations multiplies the parts out. Parts are views into the map's syllables or a static
 * array, so the map must stay alive until combinations has copied them into strings.
 */
#include "pinyin/pinyin.h"

#include <algorithm>
#include <array>

#include "core/lazy.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::embedded {
std::string_view pinyin_table();
}

namespace tavix::pinyin {
namespace {

constexpr size_t kReservedChars = 7000;

// The next character of UTF-8 text at s[i], advancing i; an ill-formed
// stretch reads as one U+FFFD.
char32_t next_char(std::string_view s, size_t& i) {
  // The loops over text end only because each step advances, so they rely on a length of at least
  // 1.
  text::Utf8Step st = text::utf8_decode_at(s, i);
  i += st.len;
  return st.cp;
}

bool is_syllable(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

using Part = std::vector<std::string_view>;

// Every combination of the parts' alternatives (first part varying slowest),
// or only the first alternatives when there would be more than the limit;
// empty texts and repeats removed.
std::vector<std::string> combinations(const std::vector<Part>& parts) {
  size_t product = 1;
  for (const auto& p : parts) {
    product *= p.size();
    // Stopping at the first excess keeps a long name from overflowing the product. Five characters
    // with two readings each give 32 and are listed in full; a sixth gives 64 and falls back.
    if (product > kMaxCombinations) break;
  }
  std::vector<std::string> out;
  if (product > kMaxCombinations) {
    std::string one;
    for (const auto& p : parts) one += p.front();
    out.push_back(std::move(one));
  } else {
    // The empty seed gives the first part something to extend. With no parts it remains alone and
    // is dropped below, so the result is an empty list.
    out.emplace_back();
    for (const auto& p : parts) {
      // A part with one alternative extends every text in place: a long
      // name of such parts costs time linear in its length, not quadratic.
      if (p.size() == 1) {
        for (auto& prefix : out) prefix += p.front();
        continue;
      }
      std::vector<std::string> next;
      next.reserve(out.size() * p.size());
      for (const auto& prefix : out)
        for (auto alt : p) {
          std::string s = prefix;
          s += alt;
          next.push_back(std::move(s));
        }
      out.swap(next);
    }
  }
  std::vector<std::string> unique;
  unique.reserve(out.size());
  for (auto& s : out) {
    // Different choices can spell the same text: parts {a, ab} and {bc, c} give "abc" twice. The
    // linear search stays cheap because the list is capped.
    if (s.empty() || std::find(unique.begin(), unique.end(), s) != unique.end()) continue;
    unique.push_back(std::move(s));
  }
  return unique;
}

// One-character texts for ASCII letters, digits and initials, so parts can be views.
constexpr std::array<char, 128> kAsciiChars = [] {
  std::array<char, 128> a{};
  for (int i = 0; i < 128; ++i) a[i] = static_cast<char>(i);
  return a;
}();
// The view points into static storage, so it stays valid after the call; the mask keeps the index
// below 128.
std::string_view ascii(char c) { return {&kAsciiChars[static_cast<unsigned char>(c) & 0x7F], 1}; }

void append_json_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += list[i];  // keys hold only a-z and 0-9: nothing to escape
    out += '"';
  }
  out += ']';
}

}  // namespace

PinyinMap PinyinMap::parse(std::string_view table) {
  PinyinMap m;
  m.map_.reserve(kReservedChars);
  size_t pos = 0;
  while (pos <= table.size()) {
    size_t nl = table.find('\n', pos);
    std::string_view line = table.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Moving past the end, not to it, ends the loop after a last line without a newline.
    pos = nl == std::string_view::npos ? table.size() + 1 : nl + 1;
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view syl = line.substr(0, tab);
    if (!is_syllable(syl)) continue;
    auto found = std::find(m.syllables_.begin(), m.syllables_.end(), syl);
    // For a new syllable this distance equals the old list size, which is the slot emplace_back
    // fills.
    uint16_t index = static_cast<uint16_t>(found - m.syllables_.begin());
    if (found == m.syllables_.end()) {
      if (m.syllables_.size() >= UINT16_MAX) continue;
      m.syllables_.emplace_back(syl);
    }
    std::string_view chars = line.substr(tab + 1);
    for (size_t i = 0; i < chars.size();) {
      char32_t ch = next_char(chars, i);
      auto& list = m.map_[ch];
      // Table order matters: the first index becomes the reading used when combinations falls
      // back.
      if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    }
  }
  return m;
}

const std::vector<uint16_t>* PinyinMap::readings(char32_t ch) const {
  auto it = map_.find(ch);
  return it == map_.end() ? nullptr : &it->second;
}

const PinyinMap& pinyin_map() {
  static Lazy<PinyinMap> map([] { return PinyinMap::parse(embedded::pinyin_table()); });
  return map.get();
}

SearchKeys search_keys(std::string_view name, const PinyinMap& map) {
  std::vector<Part> py_parts, initial_parts;
  bool in_ascii_run = false;
  for (size_t i = 0; i < name.size();) {
    char32_t ch = next_char(name, i);
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (alnum) {
      char lower = text::ascii_lower(static_cast<char>(ch));
      py_parts.push_back({ascii(lower)});
      // Only the start of a run adds an initial: "QQ2020" gives "qq2020" and "q", while "a-b"
      // gives "ab" for both.
      if (!in_ascii_run) initial_parts.push_back({ascii(lower)});
      in_ascii_run = true;
      continue;
    }
    in_ascii_run = false;
    const auto* rs = map.readings(ch);
    // An empty part would zero the product and leave front() without an element.
    if (!rs || rs->empty()) continue;
    Part py, ini;
    for (uint16_t r : *rs) {
      std::string_view syl = map.syllable(r);
      py.push_back(syl);
      std::string_view first = ascii(syl.front());
      // Readings that share a letter collapse: "hang", "heng" and "xing" give h and x, so initials
      // may stay within the limit when full pinyin does not.
      if (std::find(ini.begin(), ini.end(), first) == ini.end()) ini.push_back(first);
    }
    py_parts.push_back(std::move(py));
    initial_parts.push_back(std::move(ini));
  }
  return SearchKeys{combinations(py_parts), combinations(initial_parts)};
}

std::string search_keys_json(const std::vector<std::string>& names, const PinyinMap& map) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    SearchKeys k = search_keys(names[i], map);
    out += "{\"py\":";
    append_json_list(out, k.py);
    out += ",\"initials\":";
    append_json_list(out, k.initials);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace tavix::pinyin

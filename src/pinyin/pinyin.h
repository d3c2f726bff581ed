// Pinyin search keys: the search panel matches a Chinese name by its full
// pinyin (weixin for 微信) and its initials (wx). Readings come from a
// character-to-readings table compiled into the program and built once, on
// the first request.
//
// Threads: pinyin_map() builds under a one-time initialisation and is read
// without locks afterwards; search_keys() is safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavix::pinyin {

// Limits the keys of one name: above this many combinations a list holds
// only the key made of every character's first reading.
inline constexpr size_t kMaxCombinations = 32;

// Character (Unicode scalar value) to its readings, in table order without repeats.
class PinyinMap {
 public:
  // Reads the table text: "#" comment lines and blank lines are skipped, as is
  // any line without a TAB, with an empty syllable, or with a syllable holding
  // anything but a-z. Every character after the TAB gains that syllable.
  static PinyinMap parse(std::string_view table);

  // The readings of `ch`, or nullptr when the table lacks it.
  const std::vector<uint16_t>* readings(char32_t ch) const;
  std::string_view syllable(uint16_t index) const { return syllables_[index]; }
  size_t size() const { return map_.size(); }

 private:
  std::vector<std::string> syllables_;
  std::unordered_map<char32_t, std::vector<uint16_t>> map_;
};

// The compiled-in table, built on first use.
const PinyinMap& pinyin_map();

struct SearchKeys {
  std::vector<std::string> py;        // full-pinyin forms
  std::vector<std::string> initials;  // initials forms
  bool operator==(const SearchKeys&) const = default;
};

// Every full-pinyin and initials form of one name. A run of ASCII letters and
// digits spells itself (lower-cased) and gives its first character as
// initial; a character of the table gives each of its readings; anything
// else contributes nothing and ends an ASCII run.
SearchKeys search_keys(std::string_view name, const PinyinMap& map);

// The answer of the page command `search_keys`: a JSON array with one
// {"py":[...],"initials":[...]} per name, in order.
std::string search_keys_json(const std::vector<std::string>& names, const PinyinMap& map);

}  // namespace tavix::pinyin

// Every text the program shows must have an English entry: each literal the
// native code passes to tr()/tr_fmt(), and each Chinese text of the pages
// (text between tags, the translated attributes, string literals of scripts).
// The failure lists what is missing, so a new feature cannot forget its texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "i18n/dictionary.h"
#include "support/source_paths.h"

namespace tavix {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, with no error here. For the dictionary
// this ends in the ASSERT_FALSE on an empty dictionary. Binary mode keeps the bytes as they are on
// disk.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Looks for three-byte UTF-8 sequences only. The loop moves one byte at a time, which is harmless
// because a continuation byte (10xxxxxx) fails the lead byte test. CJK punctuation and full-width
// forms count too, so a text holding just "（" is reported. The bound is written as i + 2 < size
// because size - 2 would wrap around for strings shorter than two bytes.
bool has_han(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xF0) == 0xE0) {
      // For "设", bytes E8 AE BE, this gives 0x8000 | 0xB80 | 0x3E = 0x8BBE, which lies in the
      // first range.
      char32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if ((cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF))
        return true;
    }
  }
  return false;
}

// Strips ASCII white space only, so a full-width space at either end stays part of the text. The
// early return for blank input is needed, since substr would throw on npos.
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Turns the source spelling of a literal into the text it stands for, as the dictionary is keyed
// by that text. Besides \n and \t, the backslash is dropped and the next character kept, so \"
// becomes a quote. A lone backslash at the end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
  }
  return out;
}

using Found = std::set<std::pair<std::string, std::string>>;  // (text, where)

// Unlike the page scanners this has no has_han filter, so a literal in any language needs an entry
// once it is passed to tr(). The \b keeps names that merely end in "tr" from matching, and the
// group takes an escape as one unit, so \" does not end the literal. A call with a variable as its
// argument does not match.
void scan_cpp(const fs::path& file, Found& out) {
  static const std::regex re(R"(\btr(?:_fmt)?\(\s*"((?:[^"\\]|\\.)*)\")");
  std::string src = slurp(file);
  for (std::sregex_iterator it(src.begin(), src.end(), re), end; it != end; ++it)
    out.emplace(unescape((*it)[1].str()), file.filename().string());
}

// String literals of a script, skipping comments; template literals with
// substitutions cannot be keys and are left out.
void scan_js(std::string_view src, const std::string& where, Found& out) {
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string_view::npos) return;
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      i = src.find("*/", i + 2);
      if (i == std::string_view::npos) return;
      ++i;
    } else if (c == '"' || c == '\'' || c == '`') {
      // An escape is stepped over as a pair, so j can end up one past the end of a script that
      // stops after a backslash. The min() below cuts that back.
      size_t j = i + 1;
      while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      std::string_view lit = src.substr(i + 1, std::min(j, src.size()) - i - 1);
      if (has_han(lit) && !(c == '`' && lit.find("${") != std::string_view::npos))
        out.emplace(unescape(lit), where);
      // Leaves i on the closing quote for the loop to step past. Otherwise that quote would open a
      // new literal.
      i = j;
    }
  }
}

// The order of the passes matters. Comments go first, so nothing inside them is found. Scripts are
// read before they are blanked, and scripts and styles are both gone before the last two patterns
// run, because a "<" or ">" in code would look like a tag.
void scan_html(const fs::path& file, Found& out) {
  std::string src = slurp(file);
  const std::string where = file.filename().string();
  static const std::regex comment(R"(<!--[\s\S]*?-->)");
  src = std::regex_replace(src, comment, " ");
  static const std::regex script(R"(<script\b[^>]*>([\s\S]*?)</script>)", std::regex::icase);
  for (std::sregex_iterator it(src.begin(), src.end(), script), end; it != end; ++it)
    scan_js((*it)[1].str(), where, out);
  src = std::regex_replace(src, script, " ");
  static const std::regex style(R"(<style\b[^>]*>[\s\S]*?</style>)", std::regex::icase);
  src = std::regex_replace(src, style, " ");
  static const std::regex attr(R"re(\s(title|placeholder|aria-label|data-i18n)\s*=\s*"([^"]*)")re");
  for (std::sregex_iterator it(src.begin(), src.end(), attr), end; it != end; ++it) {
    // A data-i18n value is taken exactly as written, while the other attributes are trimmed first.
    std::string v = (*it)[1].str() == "data-i18n" ? (*it)[2].str() : trim((*it)[2].str());
    if (has_han(v)) out.emplace(v, where);
  }
  static const std::regex text(R"(>([^<]+)<)");
  for (std::sregex_iterator it(src.begin(), src.end(), text), end; it != end; ++it) {
    std::string v = trim((*it)[1].str());
    if (has_han(v)) out.emplace(v, where);
  }
}

// A folder that cannot be opened gives an end iterator and sets ec, so it adds nothing instead of
// throwing. An error during the walk ends the walk of that folder.
Found scan_program(const fs::path& root) {
  Found found;
  for (const char* dir : {"src", "ui"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / dir, fs::directory_options::follow_directory_symlink, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (!it->is_regular_file()) continue;
      auto ext = p.extension();
      if (std::string_view(dir) == "src" && (ext == ".cpp" || ext == ".h")) scan_cpp(p, found);
      if (std::string_view(dir) == "ui" && ext == ".html") scan_html(p, found);
      if (std::string_view(dir) == "ui" && ext == ".js") scan_js(slurp(p), p.filename().string(), found);
    }
  }
  return found;
}

TEST(DictionaryCoverage, EveryShownTextHasAnEnglishEntry) {
  const auto dict = i18n::parse_dictionary(slurp(fs::path(tavix::testing::source_dir()) / "ui/i18n/en.json"));
  ASSERT_FALSE(dict.empty()) << "ui/i18n/en.json does not read as a dictionary";
  std::string missing;
  std::set<std::string> seen;
  for (const auto& [text, where] : scan_program(tavix::testing::source_dir())) {
    // The set is sorted by text and then by file name, so a text missing from several files is
    // listed once, under the first name.
    if (dict.count(text) || !seen.insert(text).second) continue;
    missing += "  " + where + ": \"" + text + "\"\n";
  }
  EXPECT_TRUE(missing.empty()) << "texts without an entry in ui/i18n/en.json:\n" << missing;
}

// tr_fmt() leaves a placeholder without a value standing, so a misspelt name in a translation
// would show up with its braces. Names are compared as sets: a translation may reorder or repeat
// them, but not drop or add one.
TEST(DictionaryCoverage, EntriesKeepTheirPlaceholders) {
  const auto dict = i18n::parse_dictionary(slurp(fs::path(tavix::testing::source_dir()) / "ui/i18n/en.json"));
  static const std::regex ph(R"(\{[A-Za-z0-9_]*\})");
  auto set_of = [](const std::string& s) {
    std::set<std::string> out;
    for (std::sregex_iterator it(s.begin(), s.end(), ph), end; it != end; ++it) out.insert(it->str());
    return out;
  };
  for (const auto& [zh, en] : dict) {
    EXPECT_EQ(set_of(zh), set_of(en)) << zh;
    EXPECT_FALSE(en.empty()) << zh;
  }
}

// Of the five Chinese pieces, the two comments are skipped and the template is dropped for its
// "${". The last literal is found whole despite its escaped quote and is stored unescaped.
TEST(DictionaryCoverage, ScannerFindsWhatItShould) {
  Found f;
  scan_js("// 注释\nconst a = '设置'; /* 块注释 */ const b = `模板 ${x}`; const c = \"引号\\\"内\";", "t.js", f);
  std::set<std::string> texts;
  for (const auto& [t, w] : f) texts.insert(t);
  EXPECT_EQ(texts, (std::set<std::string>{"设置", "引号\"内"}));
}

}  // namespace
}  // namespace tavix

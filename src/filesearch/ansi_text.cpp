#include "filesearch/ansi_text.h"

#include <iconv.h>

#include <cerrno>

#include "text/utf8.h"

namespace tavix::filesearch {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_utf8_name(std::string_view codeset) {
  std::string c = lower(codeset);
  return c == "utf-8" || c == "utf8";
}

// "zh_CN.UTF-8@mod" -> language "zh", territory "CN", codeset "UTF-8".
struct LocaleName {
  std::string language, territory, codeset;
};

LocaleName split_locale(std::string_view name) {
  LocaleName out;
  if (auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    out.codeset = std::string(name.substr(dot + 1));
    name = name.substr(0, dot);
  }
  if (auto us = name.find('_'); us != std::string_view::npos) {
    out.territory = std::string(name.substr(us + 1));
    name = name.substr(0, us);
  }
  out.language = lower(name);
  return out;
}

}  // namespace

std::string ansi_codeset(std::string_view lc_all, std::string_view lc_ctype, std::string_view lang) {
  std::string_view name = !lc_all.empty() ? lc_all : !lc_ctype.empty() ? lc_ctype : lang;
  LocaleName l = split_locale(name);
  if (!l.codeset.empty() && !is_utf8_name(l.codeset)) return l.codeset;
  std::string t = lower(l.territory);
  if (l.language == "zh") return (t == "tw" || t == "hk") ? "CP950" : "CP936";
  if (l.language == "ja") return "CP932";
  if (l.language == "ko") return "CP949";
  return "CP1252";
}

std::string decode_ansi_text(std::string_view bytes, std::string_view codeset, bool cut) {
  if (bytes.empty()) return {};
  iconv_t cd = iconv_open("UTF-8", std::string(codeset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text::utf8_lossy(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ: a byte the code page does not define; EINVAL: a sequence the
    // input ends in the middle of. Either way one byte becomes U+FFFD, unless
    // the input is a cut text, whose half character at the end is dropped.
    if (errno == EINVAL && cut) break;
    text::utf8_append(out, U'\uFFFD');
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  // A converter never yields invalid UTF-8, but the answer goes into JSON
  // either way.
  return text::utf8_valid(out) ? out : text::utf8_lossy(out);
}

}  // namespace tavix::filesearch

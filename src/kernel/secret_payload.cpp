/*
 * Parses JSON by recursive descent, with one cursor moving forward through a borrowed view of the
 * text. document() calls value(), which picks a handler by the first character, and containers
 * call value() again for their members. A handler that fails returns false and leaves the
 * half-built tree where it is; parse_secret_payload() then wipes it through wipe_json_strings(),
 * which also clears the earlier value of a repeated key during the read.
 */
#include "kernel/secret_payload.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/secure.h"
#include "json/strict.h"
#include "text/utf8.h"

namespace tavix::kernel {
namespace {

using nlohmann::json;

// Holds only a view, so the text must outlive the reader. After a false return the cursor may
// stand mid-token, so the reader cannot resume.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool document(json& out) {
    if (!value(out, 0)) return false;
    ws();
    // Anything left after the value fails the read, so "1 2" is refused.
    return i_ == s_.size();
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Skips whitespace even when c is not found; the cursor then rests on the next token.
  bool take(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  bool value(json& out, int depth) {
    ws();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        // The string is created inside the tree first and filled in place, so no temporary json
        // holds a copy.
        out = json::value_t::string;
        return string(out.get_ref<std::string&>());
      }
      case 't': return literal("true", out, json(true));
      case 'f': return literal("false", out, json(false));
      case 'n': return literal("null", out, json(nullptr));
      // Any other character lands here too; number() refuses what does not start with a digit or a
      // minus sign. That is also how the trailing comma in "[1,]" fails.
      default: return number(out);
    }
  }

  bool literal(std::string_view word, json& out, json v) {
    // Near the end substr() gives a shorter view, which simply compares unequal. In "truex" the x
    // stays unread and the caller refuses it.
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    out = std::move(v);
    return true;
  }

  // Containers open at most json::kMaxDepth deep, as in the ordinary reader.
  bool object(json& out, int depth) {
    // The outermost container has depth 0. The limit bounds this recursion and, for trees built
    // here, that of wipe_json_strings().
    if (depth >= tavix::json::kMaxDepth) return false;
    ++i_;
    out = json::value_t::object;
    auto& obj = *out.get_ptr<json::object_t*>();
    if (take('}')) return true;
    for (;;) {
      ws();
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      json& slot = obj[key];
      // The map holds its own copy of the name by now, so the local one is wiped before any return
      // can free it.
      wipe(key);
      if (!take(':')) return false;
      // A repeated key keeps its last value; the earlier one goes wiped.
      wipe_json_strings(slot);
      if (!value(slot, depth + 1)) return false;
      if (take(',')) continue;
      return take('}');
    }
  }

  bool array(json& out, int depth) {
    if (depth >= tavix::json::kMaxDepth) return false;
    ++i_;
    out = json::value_t::array;
    auto& arr = *out.get_ptr<json::array_t*>();
    if (take(']')) return true;
    for (;;) {
      // Growing moves only the elements' handles: a string lives in an
      // object of its own, which stays where it is.
      arr.emplace_back();
      if (!value(arr.back(), depth + 1)) return false;
      if (take(',')) continue;
      return take(']');
    }
  }

  // A JSON number typed as nlohmann types it: integers without a sign are
  // unsigned, with a minus sign signed, and either becomes a float when it
  // does not fit; a fraction or an exponent makes a float.
  bool number(json& out) {
    std::size_t start = i_;
    bool negative = i_ < s_.size() && s_[i_] == '-';
    if (negative) ++i_;
    auto digits = [&] {
      std::size_t b = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ - b;
    };
    if (i_ >= s_.size()) return false;
    // A leading zero ends the integer part: in "01" the 1 stays unread and the caller fails on it.
    if (s_[i_] == '0') {
      ++i_;
    } else if (digits() == 0) {
      return false;
    }
    bool integral = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      integral = false;
      if (digits() == 0) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integral = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (digits() == 0) return false;
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(b, e, v); r.ec == std::errc() && r.ptr == e) {
          out = v;
          return true;
        }
      }
    }
    // Reached by fractions, exponents and integers that did not fit: 18446744073709551616 is one
    // past the unsigned 64-bit range and becomes a float.
    double d = 0;
    auto r = std::from_chars(b, e, d);
    if (r.ptr != e) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // As the ordinary reader's strtod: a value too small for a double is
      // its nearest (zero), one too large is refused.
      static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
      // The fixed C locale keeps the decimal point a point whatever locale the process has set.
      // Here 1e-400 gives zero, while 1e400 gives infinity and is refused below.
      d = strtod_l(std::string(b, e).c_str(), nullptr, c_locale);
      if (!std::isfinite(d)) return false;
    } else if (r.ec != std::errc()) {
      return false;
    }
    out = d;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(std::uint32_t& v) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap.
    if (s_.size() - i_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[i_++]);
      if (h < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
  }

  // Each branch puts the top bits in the lead byte and six bits in each following one: 0x20AC
  // becomes E2 82 AC.
  static void put_utf8(SecretString& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The string at s_[i_] == '"' into out, which gets exactly its length.
  bool string(std::string& out) {
    ++i_;
    // The raw text's end bounds the unescaped length: one allocation.
    std::size_t end = i_;
    while (end < s_.size() && s_[end] != '"') end += s_[end] == '\\' ? 2 : 1;
    // A backslash as the last byte moves end one past the size, hence >= and not ==.
    if (end >= s_.size()) return false;
    SecretString text;
    text.reserve(end - i_);
    bool ok = unescape(end, text);
    if (ok) {
      out.reserve(text.size());
      out.assign(text.data(), text.size());
      i_ = end + 1;
    }
    // Runs on failure too, when text may hold the part already unescaped.
    wipe(text);
    return ok;
  }

  bool unescape(std::size_t end, SecretString& text) {
    while (i_ < end) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;
      if (c >= 0x80) {
        // The view is cut at the closing quote, so a truncated sequence cannot take the quote as
        // one of its bytes.
        text::Utf8Step st = text::utf8_decode_at(s_.substr(0, end), i_);
        if (!st.ok) return false;
        text.append(s_.data() + i_, st.len);
        i_ += st.len;
        continue;
      }
      if (c != '\\') {
        text += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      // The scan in string() stepped over each backslash together with its next byte, so that byte
      // lies before end.
      switch (s_[i_++]) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case '/': text += '/'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate is valid only straight after a high one, where the branch below
          // consumes it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t lo = 0;
            if (end - i_ < 6 || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            i_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
            // Each half carries ten bits: for D83D DE00, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(text, cp);
          break;
        }
        default: return false;
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

void wipe_key(const std::string& k) {
  // Member names are the map's keys and cannot be changed through it; the
  // tree is about to go, so nothing looks them up again.
  secure_zero(const_cast<char*>(k.data()), k.capacity());
}

}  // namespace

bool parse_secret_payload(std::string_view text, json& out) {
  Reader r(text);
  if (r.document(out)) return true;
  // Members read before the error are already in out, so they are wiped here.
  wipe_json_strings(out);
  return false;
}

void wipe_json_strings(json& tree) {
  switch (tree.type()) {
    case json::value_t::string: wipe(tree.get_ref<std::string&>()); break;
    case json::value_t::array:
      for (json& v : *tree.get_ptr<json::array_t*>()) wipe_json_strings(v);
      break;
    case json::value_t::object:
      for (auto& [k, v] : *tree.get_ptr<json::object_t*>()) {
        wipe_key(k);
        wipe_json_strings(v);
      }
      break;
    default: break;
  }
  // Comes last because it frees the buffers, which must be overwritten while the tree still owns
  // them.
  tree = nullptr;
}

}  // namespace tavix::kernel

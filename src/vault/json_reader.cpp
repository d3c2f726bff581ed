/*
 * Reads JSON in one forward pass over a text the caller keeps alive, with a single position that
 * the read calls advance. Most calls begin with peek(), which moves that position past white
 * space, and then decide by the next byte. Objects and arrays raise a shared depth count through
 * enter() and lower it through leave(), which bounds the recursion of skip_value. An error carries
 * the line and column reached and restores neither position nor depth in general, so a caller
 * should give up on the reader after one. finish() belongs after the outermost value.
 */
#include "vault/json_reader.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::vault {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Error JsonReader::fail(std::string_view what) const {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
    if (s_[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return err(std::string(what) + " at line " + std::to_string(line) + " column " +
             std::to_string(col));
}

// Despite the name it changes state: the position is left on the byte returned. A zero byte in the
// text also gives 0, so only a test of pos_ against the size proves the end.
char JsonReader::peek() {
  while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  return pos_ < s_.size() ? s_[pos_] : '\0';
}

bool JsonReader::consume(char c) {
  // peek() must run first, as it moves pos_. The size test keeps a request for a zero byte from
  // matching the end of the text and stepping past it.
  if (peek() == c && pos_ < s_.size()) {
    ++pos_;
    return true;
  }
  return false;
}

Status JsonReader::expect(char c) {
  if (consume(c)) return {};
  // consume() has already skipped white space, so this tells a text that ran out from one with a
  // wrong byte.
  if (pos_ >= s_.size()) return fail("unexpected end of input");
  return fail(std::string("expected `") + c + "`");
}

Status JsonReader::enter() {
  // With a limit of 2, "[[" is accepted and the third "[" fails. The count stays raised after the
  // failure.
  if (++depth_ > max_depth_) return fail("nesting too deep");
  return {};
}

Status JsonReader::finish() {
  // The second test catches a zero byte after the value, for which peek() returns the same 0 as
  // for the end.
  if (peek() != '\0' || pos_ < s_.size()) return fail("trailing characters");
  return {};
}

template <typename S>
Status JsonReader::read_string_into(S& out) {
  // On an error `out` keeps whatever was read up to that point.
  out.clear();
  char first = peek();
  if (first != '"') {
    // Only the message differs: null is refused here, so a caller that allows it must try
    // consume_null() first.
    if (first == 'n') return fail("invalid type: null, expected a string");
    return fail("invalid type, expected a string");
  }
  ++pos_;
  for (;;) {
    if (pos_ >= s_.size()) return fail("unterminated string");
    char c = s_[pos_];
    auto uc = static_cast<unsigned char>(c);
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (uc < 0x20) return fail("control character in string");
    if (uc >= 0x80) {
      text::Utf8Step st = text::utf8_decode_at(s_, pos_);
      if (!st.ok) return fail("invalid UTF-8 in string");
      out.append(s_.data() + pos_, st.len);
      pos_ += st.len;
      continue;
    }
    if (c != '\\') {
      // A run of plain ASCII goes across at once.
      std::size_t end = pos_ + 1;
      // Stops at the bytes that need a check of their own (quote, backslash, control, non-ASCII),
      // which the next turn of the outer loop handles.
      while (end < s_.size()) {
        auto u = static_cast<unsigned char>(s_[end]);
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') break;
        ++end;
      }
      out.append(s_.data() + pos_, end - pos_);
      pos_ = end;
      continue;
    }
    if (++pos_ >= s_.size()) return fail("unterminated string");
    char e = s_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits and advances only when all four are good.
        auto hex4 = [&](std::uint32_t& v) -> bool {
          if (pos_ + 4 > s_.size()) return false;
          v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = text::hex_value(s_[pos_ + k]);
            if (h < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        std::uint32_t cp;
        if (!hex4(cp)) return fail("invalid \\u escape");
        // A low surrogate is valid only as the second half of a pair, which the branch below
        // consumes, so one met here stands alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate in string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo;
          if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
            return fail("lone surrogate in string");
          pos_ += 2;
          if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate in string");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        text::utf8_append(out, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
  }
}

Status JsonReader::read_string(std::string& out) { return read_string_into(out); }
Status JsonReader::read_string(SecretString& out) { return read_string_into(out); }

// Checks the grammar without computing a value. pos_ must already be on the first character, as no
// white space is skipped here.
Status JsonReader::skip_number(bool* integral, bool* negative) {
  std::size_t start = pos_;
  *integral = true;
  *negative = false;
  if (pos_ < s_.size() && s_[pos_] == '-') {
    *negative = true;
    ++pos_;
  }
  auto digits = [&] {
    std::size_t n = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      ++pos_;
      ++n;
    }
    return n;
  };
  // A leading zero ends the integer part: of "012" only "0" is taken, and the "1" left over fails
  // the caller's next check for a comma, a bracket or the end.
  if (pos_ < s_.size() && s_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    // Puts the position back so that the error points at the start of the number, sign included.
    pos_ = start;
    return fail("invalid number");
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    *integral = false;
    if (digits() == 0) return fail("invalid number");
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    *integral = false;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (digits() == 0) return fail("invalid number");
  }
  return {};
}

Result<std::uint64_t> JsonReader::read_uint(std::uint64_t max) {
  char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail("invalid type, expected an unsigned integer");
  std::size_t start = pos_;
  bool integral, negative;
  TAVIX_TRY(skip_number(&integral, &negative));
  // Goes by the sign, not the value, so "-0" is refused too; likewise "1.0" and "1e3" are refused
  // below although they are whole.
  if (negative) return fail("invalid value: negative number, expected an unsigned integer");
  if (!integral) return fail("invalid type: floating point, expected an unsigned integer");
  std::uint64_t v = 0;
  for (std::size_t i = start; i < pos_; ++i) {
    auto d = static_cast<std::uint64_t>(s_[i] - '0');
    // Tests before multiplying, so v cannot wrap. With max 255 and v 25, the digit 5 passes (250 /
    // 10 = 25) and 6 fails (249 / 10 = 24). The subtraction needs a max of at least 9.
    if (v > (max - d) / 10) return fail("number out of range");
    v = v * 10 + d;
  }
  return v;
}

Status JsonReader::read_number_text(std::string& out, bool& integral) {
  char c = peek();
  if (c != '-' && (c < '0' || c > '9')) return fail("invalid type, expected a number");
  std::size_t start = pos_;
  bool negative;
  TAVIX_TRY(skip_number(&integral, &negative));
  // Hands over the source text rather than a converted value, so no precision is lost here.
  out.assign(s_.data() + start, pos_ - start);
  return {};
}

bool JsonReader::consume_null() {
  // substr stops at the end of the text, so a cut-off "nul" is simply unequal. Returning false
  // leaves the value unread for the caller's next call.
  if (peek() != 'n' || s_.substr(pos_, 4) != "null") return false;
  pos_ += 4;
  return true;
}

Status JsonReader::read_literal(std::string_view word) {
  if (s_.substr(pos_, word.size()) != word) return fail("invalid literal");
  pos_ += word.size();
  return {};
}

Result<bool> JsonReader::read_bool() {
  char c = peek();
  if (c == 't') {
    TAVIX_TRY(read_literal("true"));
    return true;
  }
  if (c == 'f') {
    TAVIX_TRY(read_literal("false"));
    return false;
  }
  return fail("invalid type, expected a boolean");
}

// Skipped values are still checked in full, so malformed JSON under an unknown name is an error.
// Repeated names inside a skipped object are not noticed.
Status JsonReader::skip_value() {
  char c = peek();
  switch (c) {
    case '"': {
      // A skipped text may still be secret, so it is read into a SecretString rather than a plain
      // string.
      SecretString sink;
      return read_string(sink);
    }
    case '{': {
      ++pos_;
      TAVIX_TRY(enter());
      if (!consume('}')) {
        for (;;) {
          // Also reached after a comma, which is why {"a":1,} is refused.
          if (peek() != '"') return fail("expected a member name");
          std::string name;
          TAVIX_TRY(read_string(name));
          TAVIX_TRY(expect(':'));
          TAVIX_TRY(skip_value());
          if (consume(',')) continue;
          TAVIX_TRY(expect('}'));
          break;
        }
      }
      leave();
      return {};
    }
    case '[': {
      ++pos_;
      TAVIX_TRY(enter());
      if (!consume(']')) {
        for (;;) {
          // After a comma a value must follow: in [1,] the "]" ends up in the default case and
          // fails.
          TAVIX_TRY(skip_value());
          if (consume(',')) continue;
          TAVIX_TRY(expect(']'));
          break;
        }
      }
      leave();
      return {};
    }
    case 't': return read_literal("true");
    case 'f': return read_literal("false");
    case 'n': return read_literal("null");
    case '\0':
      return fail("unexpected end of input");
    default: {
      if (c != '-' && (c < '0' || c > '9')) return fail("expected a value");
      bool integral, negative;
      return skip_number(&integral, &negative);
    }
  }
}

}  // namespace tavix::vault

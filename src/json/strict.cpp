/*
 * Parses JSON text under a nesting limit and writes generic values back as text. parse_text and
 * parse_generic both drive nlohmann's SAX parser with a TreeBuilder, the first keeping repeated
 * members and the second merging them, and to_generic turns the first kind of tree into the
 * second. When the limit stops a parse, a second scan of the text finds the place and
 * describe_position words it. On output append_value walks the tree and passes strings and numbers
 * to their own appenders, all extending the caller's string.
 */
#include "json/strict.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace tavix::json {

namespace {

// Builds a tree from nlohmann's SAX events. With kKeepRepeats the objects are
// ordered_json whose underlying vector receives every member as it comes;
// otherwise a repeated key overwrites the earlier value (the generic value).
template <class J, bool kKeepRepeats>
class TreeBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  TreeBuilder(J& root, int max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool b) { return put(J(b)); }
  bool number_integer(number_integer_t n) { return put(J(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(J(n)); }
  bool number_float(number_float_t d, const string_t&) { return put(J(d)); }
  bool string(string_t& s) { return put(J(std::move(s))); }
  bool binary(binary_t&) { return false; }  // text never holds one

  bool start_object(std::size_t) { return open(J(nlohmann::json::value_t::object)); }
  bool start_array(std::size_t) { return open(J(nlohmann::json::value_t::array)); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    // The parser reports a key only inside an open object, so the top of the stack is an object
    // and the pointer is not null.
    auto& obj = *stack_.back()->template get_ptr<typename J::object_t*>();
    if constexpr (kKeepRepeats) {
      // The vector underneath ordered_map takes the member even when the key
      // was seen before; the record readers decide what a repeat means.
      obj.emplace_back(std::move(k), nullptr);
      // Points into the member vector, which may move its elements when it grows. That is harmless
      // because the member's value is complete before the next key is added.
      pending_ = &obj.back().second;
    } else {
      // A repeated key yields the existing slot, and place then overwrites it: {"a":1,"a":2} ends
      // with a = 2.
      pending_ = &obj[std::move(k)];
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // nlohmann's messages begin with a bracketed exception name and id; only the text behind "] "
    // is kept. A message without that mark is kept whole.
    auto cut = what.find("] ");
    message_ = std::string(cut == std::string_view::npos ? what : what.substr(cut + 2));
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& message() const { return message_; }

 private:
  // Stores a value where the parse currently stands and returns its final address, which open
  // needs for the stack. With no container open the value is the root; in an array it is appended;
  // in an object it fills the slot that key prepared.
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      auto& arr = *top->template get_ptr<typename J::array_t*>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  bool open(J&& v) {
    // The stack holds the containers now open, so with a limit of 2 the text [[1]] passes and
    // [[[1]]] stops at its third bracket. Scalars do not count.
    if (static_cast<int>(stack_.size()) >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    // The stored addresses stay valid because only the innermost open container grows; its parents
    // do not change until it is closed and popped.
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  J& root_;
  int max_depth_;
  std::vector<J*> stack_;
  J* pending_ = nullptr;
  // Set before open returns false, so that parse_with can tell a stop at the limit from a syntax
  // error, which arrives through parse_error instead.
  bool too_deep_ = false;
  std::string message_;
};

// Where the nesting first goes past the limit, for the error text. Reached
// only after the parser stopped there, so the text up to that point is
// well-formed and a plain bracket count outside strings finds it.
std::size_t depth_overflow_offset(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the character behind a backslash, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      // The offset is that of the first bracket too many: for [[1]] and a limit of 1 it is 1.
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  // The length of the text means the limit was not passed; nests_deeper_than relies on this.
  return text.size();
}

template <class J, bool kKeepRepeats>
Result<J> parse_with(std::string_view text, int max_depth) {
  // The parser itself would skip a leading byte-order mark, so the refusal has to come before it
  // runs. Text that may carry one goes through strip_one_bom first.
  if (text.substr(0, kBom.size()) == kBom) {
    return err("parse error at line 1, column 1: syntax error while parsing value - "
               "byte-order mark; expected a JSON value");
  }
  J root;
  TreeBuilder<J, kKeepRepeats> builder(root, max_depth);
  bool ok = J::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return root;
  // Asked before the message is used, because a parse stopped by open leaves the message empty.
  if (builder.too_deep()) {
    return err("parse error at " +
               describe_position(text, depth_overflow_offset(text, max_depth)) +
               ": recursion limit exceeded");
  }
  return err(builder.message().empty() ? std::string("parse error") : builder.message());
}

}  // namespace

Result<TextTree> parse_text(std::string_view text, int max_depth) {
  return parse_with<TextTree, true>(text, max_depth);
}

Result<nlohmann::json> parse_generic(std::string_view text, int max_depth) {
  return parse_with<nlohmann::json, false>(text, max_depth);
}

// Counts brackets without parsing, so it also answers for malformed text. [[1]] is deeper than 1
// but not deeper than 2.
bool nests_deeper_than(std::string_view text, int max_depth) {
  return depth_overflow_offset(text, max_depth) < text.size();
}

nlohmann::json to_generic(const TextTree& t) {
  switch (t.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by key lets the last of several repeated members win, the same result
      // parse_generic gives for the same text.
      for (const auto& [k, v] : *t.get_ptr<const TextTree::object_t*>()) out[k] = to_generic(v);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& v : *t.get_ptr<const TextTree::array_t*>()) out.push_back(to_generic(v));
      return out;
    }
    case nlohmann::json::value_t::string: return *t.get_ptr<const std::string*>();
    case nlohmann::json::value_t::boolean: return t.get<bool>();
    case nlohmann::json::value_t::number_integer: return t.get<std::int64_t>();
    // Kept apart from the signed case, since values above INT64_MAX would not fit in an int64_t.
    case nlohmann::json::value_t::number_unsigned: return t.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return t.get<double>();
    default: return nullptr;
  }
}

std::string_view strip_one_bom(std::string_view text) {
  // A second mark stays in the text, and parsing then refuses it.
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}


std::string describe_position(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of plain bytes
  auto flush = [&](std::size_t end) {
    if (end > run) out.append(s.data() + run, end - run);
  };
  // No step in the loop header: each branch advances i by what it consumed. Plain bytes and valid
  // UTF-8 sequences only lengthen the run, which is copied in one piece when something needs
  // replacing or the string ends.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      text::Utf8Step st = text::utf8_decode_at(s, i);
      if (st.ok) {
        i += st.len;
        continue;
      }
      flush(i);
      out.append(text::kReplacementUtf8);  // one U+FFFD for each byte that is not UTF-8
      // The run restarts behind the bad byte, so that byte itself is not copied.
      run = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush(s.size());
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  char buf[64];
  // Without a precision to_chars gives the shortest digits that read back as the same double,
  // which fit easily in the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  // 2.0 comes out as "2" and gets ".0" below, while "0.5" and "1e+300" already show that they are
  // floats.
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out.append(text);
  // A float stays a float when read back.
  if (text.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}

void newline_indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

namespace {
template <class N>
void append_integer(std::string& out, N n) {
  // The longest 64-bit integers, signed or unsigned, take 20 characters, so the conversion cannot
  // run out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(end - buf));
}
}  // namespace

// A negative depth writes compact text and is passed down as -1; from 0 up it is the indentation
// level of the value itself. {"a":[1]} stays on one line at -1, while at 0 the key is indented by
// two spaces, the 1 by four, and the closing brace by none.
void append_value(std::string& out, const nlohmann::json& v, int depth) {
  const bool pretty = depth >= 0;
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      const auto& obj = *v.get_ptr<const nlohmann::json::object_t*>();
      // An empty object stays {} in the indented form too, with no line break between the braces.
      if (obj.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      // The members sit in a sorted map, so they are written in key order, not in the order of the
      // source text.
      for (const auto& [k, m] : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline_indent(out, depth + 1);
        append_string(out, k);
        out.append(pretty ? ": " : ":");
        append_value(out, m, pretty ? depth + 1 : -1);
      }
      if (pretty) newline_indent(out, depth);
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      const auto& arr = *v.get_ptr<const nlohmann::json::array_t*>();
      if (arr.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& m : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline_indent(out, depth + 1);
        append_value(out, m, pretty ? depth + 1 : -1);
      }
      if (pretty) newline_indent(out, depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      append_string(out, *v.get_ptr<const std::string*>());
      return;
    case nlohmann::json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, v.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, v.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      append_double(out, v.get<double>());
      return;
    // Besides null, this takes the types that JSON text cannot express, such as binary values.
    default:
      out.append("null");
      return;
  }
}

}  // namespace tavix::json

/*
 * Sorts page addresses by scheme, maps them to asset paths, and converts calls, replies and events
 * between page text and program values. The address rules rest on one scheme parser, so the
 * program-page, navigation and outside-page tests agree on what counts as a scheme. A call comes
 * in through the message parser, which passes byte bodies on to the byte-string decoder; answers
 * go out as scripts whose text passes through one shared escaper. The functions keep no state
 * between calls and report unusable input as an empty string or nullopt.
 */
#include "platform/gtk/bridge_text.h"

#include <nlohmann/json.hpp>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::platform::gtk {
namespace {

bool is_scheme_char(char c, bool first) {
  if (first) return text::is_ascii_alpha(c);
  return text::is_ascii_alpha(c) || text::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string uri_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(uri[i], i == 0)) return {};
  }
  return text::ascii_lower(uri.substr(0, colon));
}

bool is_program_uri(std::string_view uri) { return uri_scheme(uri) == kAppScheme; }

bool program_window_may_load(std::string_view uri) {
  // The scheme is compared in lower case, but the two about: addresses must match exactly, so
  // "about:blank#x" is refused.
  std::string scheme = uri_scheme(uri);
  return scheme == kAppScheme || uri == "about:blank" || uri == "about:srcdoc" || scheme == "data";
}

bool is_outside_page(std::string_view page) { return !uri_scheme(page).empty(); }

std::string page_url(std::string_view page) {
  if (is_outside_page(page)) return std::string(page);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

std::string asset_path_from_uri(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name instead of
  // starting a query or fragment.
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: a trailing "%4" is refused before anything is
      // read past the end.
      if (i + 2 >= rest.size()) return {};
      int hi = text::hex_value(rest[i + 1]), lo = text::hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return {};
    path += c;
  }
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) return "index.html";
  // A ".." segment never names an asset; refuse it rather than guess.
  std::string_view p = path;
  // Runs on the decoded path, so "%2e%2e" is caught as well. Only a whole segment counts: "a..b"
  // passes.
  while (!p.empty()) {
    auto slash = p.find('/');
    auto seg = p.substr(0, slash);
    if (seg == "..") return {};
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return path;
}

namespace {

// A template so that the same escaping can write straight into a SecretString, with no ordinary
// string holding the text in between.
template <typename S>
void append_js_string_literal(S& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 16);
  out += '"';
  static constexpr char k_hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            out += "\\u00";
            out += k_hex[b >> 4];
            out += k_hex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    text::Utf8Step st = text::utf8_decode_at(text, i);
    if (!st.ok) {  // one replacement for each byte that is not UTF-8
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in older script engines; escape them.
    if (st.cp == 0x2028 || st.cp == 0x2029) out += st.cp == 0x2028 ? "\\u2028" : "\\u2029";
    else out.append(text.substr(i, st.len));
    i += st.len;
  }
  out += '"';
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  append_js_string_literal(out, text);
  return out;
}

// Only the id passes through a plain string; the answer itself is escaped directly into the secret
// buffer.
SecretString secret_reply_script(std::uint64_t id, std::string_view json) {
  SecretString s = "window.__ipcReply && window.__ipcReply(";
  std::string digits = std::to_string(id);
  s += digits;
  s += ",true,";
  append_js_string_literal(s, json);
  s += ')';
  return s;
}

std::string reply_script(std::uint64_t id, bool ok, std::string_view json) {
  std::string s = "window.__ipcReply && window.__ipcReply(";
  s += std::to_string(id);
  s += ok ? ",true," : ",false,";
  s += js_string_literal(json);
  s += ')';
  return s;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__ipcEvent && window.__ipcEvent(";
  s += js_string_literal(event);
  s += ',';
  s += js_string_literal(payload_json);
  s += ')';
  return s;
}

// For example "12:4:openj{}" gives id 12, name "open" and the JSON body "{}". The JSON is not
// parsed here, so a valid result says nothing about the body's syntax.
std::optional<PageCall> parse_page_call(std::string_view msg) {
  // Named limits: an id below 2^53 has at most 16 digits; a name length of
  // more than 9 digits is no name.
  constexpr std::size_t k_max_id_digits = 16, k_max_len_digits = 9;
  constexpr std::uint64_t k_max_id = (std::uint64_t{1} << 53) - 1;
  // Reads decimal digits and the colon that must follow, leaving pos just after it. Leading zeros
  // count towards the digit limit.
  auto number = [&](std::size_t& pos, std::size_t max_digits) -> std::optional<std::uint64_t> {
    std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < msg.size() && msg[pos] >= '0' && msg[pos] <= '9') {
      // Checked before the next digit is added, so v stays below 10^16 and cannot overflow 64
      // bits.
      if (pos - start == max_digits) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(msg[pos] - '0');
      ++pos;
    }
    if (pos == start || pos >= msg.size() || msg[pos] != ':') return std::nullopt;
    ++pos;
    return v;
  };
  std::size_t pos = 0;
  auto id = number(pos, k_max_id_digits);
  // Sixteen digits can still exceed 2^53 − 1 (9007199254740991), so the value is checked too.
  if (!id || *id == 0 || *id > k_max_id) return std::nullopt;
  auto units = number(pos, k_max_len_digits);
  if (!units) return std::nullopt;
  // Walk the name by code points, counting UTF-16 units.
  std::size_t start = pos;
  std::uint64_t counted = 0;
  while (counted < *units) {
    if (pos >= msg.size()) return std::nullopt;
    text::Utf8Step st = text::utf8_decode_at(msg, pos);
    if (!st.ok) return std::nullopt;
    // A four-byte sequence is a code point above U+FFFF, which UTF-16 holds as a surrogate pair.
    counted += st.len == 4 ? 2 : 1;
    pos += st.len;
  }
  // The count overshoots when the length ends inside a pair: length 1 before a four-byte character
  // counts 2. A byte must also remain for the kind.
  if (counted != *units || pos >= msg.size()) return std::nullopt;
  PageCall call;
  call.id = *id;
  call.name.assign(msg.substr(start, pos - start));
  char kind = msg[pos++];
  std::string_view body = msg.substr(pos);
  if (kind == 'j') {
    call.body.assign(body);
  } else if (kind == 'b') {
    auto bytes = bytes_from_byte_string(body);
    if (!bytes) return std::nullopt;
    call.is_bytes = true;
    call.body = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return call;
}

std::optional<std::string> bytes_from_byte_string(std::string_view utf8) {
  std::string out;
  // Each code point yields one byte, so the result is never longer than the input: the two bytes
  // C3 A9 become the single byte E9.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    text::Utf8Step st = text::utf8_decode_at(utf8, i);
    if (!st.ok || st.cp > 0xFF) return std::nullopt;
    out += static_cast<char>(st.cp);
    i += st.len;
  }
  return out;
}

std::string json_string(std::string_view text) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The name comes from the page, so the whole sentence goes through json_string, which escapes any
// quotes or control characters in it.
std::string command_not_found_json(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return json_string(text);
}

}  // namespace tavix::platform::gtk

#include "platform/gtk/bridge_text.h"

#include <nlohmann/json.hpp>

namespace tavix::platform::gtk {
namespace {

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) { n = 2; cp = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 3; cp = b & 0x0F; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 4; cp = b & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string uri_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(uri[i], i == 0)) return {};
  }
  std::string s(uri.substr(0, colon));
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

bool is_program_uri(std::string_view uri) { return uri_scheme(uri) == kAppScheme; }

bool program_window_may_load(std::string_view uri) {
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
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      if (i + 2 >= rest.size()) return {};
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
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
    std::size_t n = utf8_sequence(text, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in older script engines; escape them.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  std::string out;
  append_js_string_literal(out, text);
  return out;
}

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

std::optional<PageCall> parse_page_call(std::string_view msg) {
  // Named limits: an id below 2^53 has at most 16 digits; a name length of
  // more than 9 digits is no name.
  constexpr std::size_t k_max_id_digits = 16, k_max_len_digits = 9;
  constexpr std::uint64_t k_max_id = (std::uint64_t{1} << 53) - 1;
  auto number = [&](std::size_t& pos, std::size_t max_digits) -> std::optional<std::uint64_t> {
    std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < msg.size() && msg[pos] >= '0' && msg[pos] <= '9') {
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
  if (!id || *id == 0 || *id > k_max_id) return std::nullopt;
  auto units = number(pos, k_max_len_digits);
  if (!units) return std::nullopt;
  // Walk the name by code points, counting UTF-16 units.
  std::size_t start = pos;
  std::uint64_t counted = 0;
  while (counted < *units) {
    if (pos >= msg.size()) return std::nullopt;
    std::size_t n = utf8_sequence(msg, pos);
    if (n == 0) return std::nullopt;
    counted += n == 4 ? 2 : 1;
    pos += n;
  }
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
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
    } else if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string command_not_found_json(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return json_string(text);
}

}  // namespace tavix::platform::gtk

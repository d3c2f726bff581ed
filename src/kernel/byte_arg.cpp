#include "kernel/byte_arg.h"

#include <algorithm>

namespace tavix::kernel {

namespace {

constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_ws(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_ws(s[i])) ++i;
}

// Past a string starting at s[i] == '"'; false when it does not end.
bool skip_string(std::string_view s, std::size_t& i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      ++i;
      return true;
    }
  }
  return false;
}

// Past one value of any kind, without reading it.
bool skip_value(std::string_view s, std::size_t& i) {
  if (i >= s.size()) return false;
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        if (!skip_string(s, i)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }
  std::size_t start = i;
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_ws(s[i])) ++i;
  return i > start;
}

// The array at s[i] == '[' read into `out`; false for anything but plain
// integers 0..255.
bool read_bytes(std::string_view s, std::size_t& i, std::vector<uint8_t>& out) {
  ++i;
  skip_ws(s, i);
  if (i < s.size() && s[i] == ']') {
    ++i;
    return true;
  }
  // One number per comma at most: a picture's text runs about 3.6 characters
  // a byte, so a guess from the length would grow the vector once and hold
  // two copies of a large picture at its peak.
  out.reserve(static_cast<std::size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(), ',')) + 1);
  while (i < s.size()) {
    unsigned v = 0;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4) v = v * 10 + unsigned(s[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || len > 3 || v > 255 || (len > 1 && s[start] == '0')) return false;
    out.push_back(static_cast<uint8_t>(v));
    skip_ws(s, i);
    if (i >= s.size()) return false;
    if (s[i] == ']') {
      ++i;
      return true;
    }
    if (s[i] != ',') return false;
    ++i;
    skip_ws(s, i);
  }
  return false;
}

}  // namespace

std::optional<ByteSplit> split_byte_arg(std::string_view payload, std::string_view key) {
  std::size_t i = 0;
  skip_ws(payload, i);
  if (i >= payload.size() || payload[i] != '{') return std::nullopt;
  ++i;
  std::size_t found_start = 0, found_end = 0;
  bool found = false;
  skip_ws(payload, i);
  if (i < payload.size() && payload[i] == '}') return std::nullopt;
  while (i < payload.size()) {
    if (payload[i] != '"') return std::nullopt;
    std::size_t key_start = i + 1;
    if (!skip_string(payload, i)) return std::nullopt;
    std::string_view raw_key = payload.substr(key_start, i - 1 - key_start);
    skip_ws(payload, i);
    if (i >= payload.size() || payload[i] != ':') return std::nullopt;
    ++i;
    skip_ws(payload, i);
    std::size_t value_start = i;
    // A key written with escapes is left to the ordinary reader.
    if (raw_key.find('\\') != std::string_view::npos) return std::nullopt;
    if (!skip_value(payload, i)) return std::nullopt;
    if (raw_key == key) {
      found = true;
      found_start = value_start;
      found_end = i;
    }
    skip_ws(payload, i);
    if (i < payload.size() && payload[i] == ',') {
      ++i;
      skip_ws(payload, i);
      continue;
    }
    if (i < payload.size() && payload[i] == '}') break;
    return std::nullopt;
  }
  if (i >= payload.size()) return std::nullopt;
  ++i;
  skip_ws(payload, i);
  if (i != payload.size()) return std::nullopt;
  if (!found || payload[found_start] != '[') return std::nullopt;
  ByteSplit out;
  std::size_t j = found_start;
  if (!read_bytes(payload, j, out.bytes) || j != found_end) return std::nullopt;
  out.rest.reserve(payload.size() - (found_end - found_start) + 4);
  out.rest.append(payload.substr(0, found_start));
  out.rest.append("null");
  out.rest.append(payload.substr(found_end));
  return out;
}

}  // namespace tavix::kernel

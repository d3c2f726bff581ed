/*
 * Turns dropped URI text into local paths. The list is cut into lines, each line is checked for
 * the file scheme and a local host, and only what remains is percent-decoded. A line that fails
 * any step yields nothing and the rest of the list still counts.
 */
#include "platform/uri_list.h"

#include <optional>

#include <unistd.h>

namespace tavix::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: a trailing "%4" fails the whole string instead of
    // being kept as it stands.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    // A NUL would end the path early in any C call that takes it, naming a different file.
    if (c == '\0') return std::nullopt;
    out += c;
    // Skips the two digits; the loop's own step passes the percent sign. "%20" thus gives 2 * 16 +
    // 0 = 32, one space.
    i += 2;
  }
  return out;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Schemes and host names compare without regard to ASCII case.
bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equal_nocase(s.substr(0, prefix.size()), prefix);
}

// This machine's name as file managers write it into file: URIs; empty
// when the system will not say.
std::string host_name() {
  char buf[256] = {};
  // The last byte of the zeroed buffer is never offered, so even a name cut short stays
  // terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::optional<std::string> local_path(std::string_view uri, std::string_view this_host) {
  if (!starts_with_nocase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    bool local = host.empty() || equal_nocase(host, "localhost") || (!this_host.empty() && equal_nocase(host, this_host));
    if (!local) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Also reached by the form without a host, "file:/a"; a relative "file:a" is refused here.
  if (!rest.starts_with('/')) return std::nullopt;
  return percent_decode(rest);
}

}  // namespace

std::optional<std::string> local_file_path(std::string_view uri) { return local_path(uri, host_name()); }

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> out;
  const std::string this_host = host_name();
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Text is advanced before the line is examined, so the skips below cannot loop forever; a last
    // line without a newline leaves it empty.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = local_path(line, this_host)) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace tavix::platform

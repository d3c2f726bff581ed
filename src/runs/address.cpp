/*
 * Finds the web address a program prints in its output and works on addresses and ports around it.
 * A line is first searched for a full URL and, failing that, for a known local host name with a
 * port; find_address applies this to a whole buffer from its end. The other functions turn a found
 * address into one that can be reached, split host and port, and list ports to probe. They keep no
 * state between calls.
 */
#include "runs/address.h"

#include <array>

#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"
#include "url/url.h"

namespace tavix::runs {
namespace {

constexpr std::array<std::string_view, 11> kKeywords = {"listen", "running", "started", "ready",   "serving", "server",
                                                        "url",    "http",    "local",   "address", "port"};
// Order matters: "[::1]" contains "::1", so the bracketed form has to be tried first.
constexpr std::array<std::string_view, 5> kHostTokens = {"localhost", "127.0.0.1", "0.0.0.0", "[::1]", "::1"};
constexpr std::array<std::uint16_t, 10> kUsualPorts = {3000, 4173, 5000, 5173, 7000, 8000, 8080, 8501, 8888, 9000};

// Position of `needle` (lower-case ASCII) in `hay` compared ASCII
// case-insensitively; the same position the lower-case copy would give.
std::size_t find_nocase(std::string_view hay, std::string_view needle) {
  // Also keeps the loop bound below meaningful, as a longer needle can have no match.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && text::ascii_lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool ends_candidate(char c) {
  switch (c) {
    case '"': case '\'': case ')': case ',': case '<': case '>': case '`': case '}':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> url_rule(std::string_view line) {
  std::size_t p = find_nocase(line, "http://");
  if (p == std::string_view::npos) p = find_nocase(line, "https://");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(p);
  std::size_t end = 0;
  int depth = 0;
  while (end < rest.size()) {
    text::Utf8Step st = text::utf8_decode_at(rest, end);
    if (st.ok && text::is_white_space(st.cp)) break;
    char c = rest[end];
    if (st.len == 1 && ends_candidate(c)) break;
    if (c == '[') ++depth;
    if (c == ']') {
      if (depth == 0) break;
      --depth;
    }
    end += st.len;
  }
  std::string_view cand = rest.substr(0, end);
  while (!cand.empty() && (cand.back() == '.' || cand.back() == ':' || cand.back() == ';')) cand.remove_suffix(1);
  if (!url::parse(cand).ok()) return std::nullopt;
  return std::string(cand);
}

std::optional<std::string> host_port_rule(std::string_view line) {
  bool keyword = false;
  // Keywords match inside longer words, so "Listening on" counts through "listen".
  for (std::string_view k : kKeywords)
    if (find_nocase(line, k) != std::string_view::npos) {
      keyword = true;
      break;
    }
  if (!keyword) return std::nullopt;
  for (std::string_view token : kHostTokens) {
    std::size_t at = find_nocase(line, token);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + token.size());
    std::optional<unsigned> port;
    // The loop does not stop at the first port: the last colon with a valid number after the host
    // wins.
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] != ':') continue;
      std::size_t j = i + 1;
      while (j < rest.size() && j - i - 1 < 6 && text::is_ascii_digit(rest[j])) ++j;
      std::size_t n = j - i - 1;
      // Up to six digits are read so that a number that is too long shows itself:
      // "localhost:123456" gives n = 6 and is refused, not cut to 12345.
      if (n < 1 || n > 5) continue;
      if (j < rest.size() && rest[j] != '/' && rest[j] != ' ') continue;
      unsigned v = 0;
      for (std::size_t d = i + 1; d < j; ++d) v = v * 10 + static_cast<unsigned>(rest[d] - '0');
      if (v <= 65535) port = v;
    }
    // The first host token found decides; without a port after it, the remaining tokens are not
    // tried.
    if (!port) return std::nullopt;
    return "http://" + std::string(token) + ":" + std::to_string(*port);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> address_in_line(std::string_view line) {
  if (auto u = url_rule(line)) return u;
  return host_port_rule(line);
}

std::optional<std::string> find_address(const std::deque<std::string>& lines) {
  std::size_t examined = 0;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Tested before a line is counted, so the line that crosses the limit is still searched. The
    // extra 1 per line makes empty lines count too.
    if (examined > kAddressWalkBytes) break;
    examined += it->size() + 1;
    if (auto a = address_in_line(*it)) return a;
  }
  return std::nullopt;
}

std::string normalize_address(std::string_view text_in, std::string_view remote_host) {
  std::string_view t = text::trim(text_in);
  auto parsed = url::parse(t);
  if (!parsed.ok()) return std::string(t);
  url::Url u = std::move(parsed).value();
  if (u.hostname == "0.0.0.0" || u.hostname == "[::]" || u.hostname == "::") {
    std::string host = split_host_port(remote_host).host;
    std::size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    std::string_view h = text::trim(host);
    std::string reach = h.empty() ? std::string("127.0.0.1") : std::string(h);
    // A host that would not form a valid URL is not applied, and the address keeps the one it had.
    if (url::parse("http://" + reach + "/").ok()) (void)u.set_hostname(reach);
  }
  return u.href;
}

std::optional<std::uint16_t> url_port(std::string_view text) {
  auto u = url::parse(text);
  if (!u.ok()) return std::nullopt;
  return u.value().port_or_default();
}

bool is_web_address(std::string_view text) {
  auto u = url::parse(text);
  return u.ok() && (u.value().scheme() == "http" || u.value().scheme() == "https");
}

// Splits at the last colon, and only if a valid port follows: "box:+22" gives box and 22, while
// "box:" and "box:70000" come back whole as the host, with no port.
HostPort split_host_port(std::string_view text_in) {
  std::string_view t = text::trim(text_in);
  std::size_t colon = t.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = t.substr(colon + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    bool ok = !digits.empty();
    unsigned v = 0;
    for (char c : digits) {
      // Checking v before it grows keeps it from overflowing however many digits follow.
      if (!text::is_ascii_digit(c) || v > 65535) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (ok && v <= 65535) return HostPort{std::string(t.substr(0, colon)), static_cast<std::uint16_t>(v)};
  }
  return HostPort{std::string(t), std::nullopt};
}

std::vector<std::uint16_t> probe_ports(std::uint16_t port, bool remote) {
  std::vector<std::uint16_t> out;
  if (port != 0) {
    // Held as int so that neighbours past either end are dropped instead of wrapping: 65535 gives
    // 65535, 65534 and 65533, and 1 gives 1, 2 and 3.
    const int p = port;
    for (int v : {p, p + 1, p - 1, p + 2, p - 2}) {
      if (v < 1 || v > 65535) continue;
      bool seen = false;
      for (auto o : out) seen = seen || o == v;
      if (!seen) out.push_back(static_cast<std::uint16_t>(v));
    }
  }
  // For a remote target only the neighbours are listed, so port 0 with `remote` set gives an empty
  // list.
  if (!remote) out.insert(out.end(), kUsualPorts.begin(), kUsualPorts.end());
  return out;
}

}  // namespace tavix::runs

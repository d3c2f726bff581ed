// Finding the address a started program serves: from its output lines, by
// normalising what was found, and the ports tried when it printed nothing
// useful. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::runs {

// Bytes of output examined per walk, newest lines first (a line counts its
// length plus one); the walk stops before a line once more were examined.
inline constexpr std::size_t kAddressWalkBytes = 8191;

// The address one line gives: an http(s) URL in it, or a known local host
// followed by ":port" on a line that talks about serving.
std::optional<std::string> address_in_line(std::string_view line);

// The address of the newest line that gives one, within the walk's bytes.
std::optional<std::string> find_address(const std::deque<std::string>& lines);

// The address as stored: trimmed; a URL in its normal form, with an
// all-interfaces host replaced by the remote host (user and port dropped)
// or 127.0.0.1; anything else as written.
std::string normalize_address(std::string_view text, std::string_view remote_host);

// The URL's explicit port, else its scheme's default (http/ws 80,
// https/wss 443, ftp 21); nothing for text that is no URL.
std::optional<std::uint16_t> url_port(std::string_view url);

// True when the text parses as an http or https URL (only those are probed).
bool is_web_address(std::string_view url);

struct HostPort {
  std::string host;
  std::optional<std::uint16_t> port;
};
// "[user@]host[:port]": the port is the decimal (optional "+") after the
// last colon when it is 0..65535; otherwise the whole trimmed text is the host.
HostPort split_host_port(std::string_view text);

// The ports tried when a program printed no address: its own port and the
// neighbours of it (1..65535, none twice); for a local program then the ten
// usual development ports. A remote program's port is forwarded here, so
// only its own port and neighbours can be its service.
std::vector<std::uint16_t> probe_ports(std::uint16_t port, bool remote);

}  // namespace tavix::runs

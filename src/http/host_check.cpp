/*
 * Decides whether a Host header value names this machine in an accepted form: an IP literal,
 * "localhost" or the given machine name, each with an optional port. IP literals pass whatever
 * their address; other names must match.
 */
#include "http/host_check.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::http {
namespace {

bool all_digits(std::string_view s) {
  // At most five digits, the length of 65535; an empty port is refused.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view machine) {
  host = text::trim(host);
  if (host.empty()) return false;

  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !(after.front() == ':' && all_digits(after.substr(1)))) return false;
    std::string addr(host.substr(1, close - 1));
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1".
    if (size_t zone = addr.find('%'); zone != std::string::npos) addr.resize(zone);
    in6_addr a6{};
    return inet_pton(AF_INET6, addr.c_str(), &a6) == 1;
  }

  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!all_digits(host.substr(colon + 1))) return false;
    host = host.substr(0, colon);
  }
  // One final dot marks a fully qualified name: "localhost.:8080" becomes "localhost".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;

  std::string name(host);
  in_addr a4{};
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return true;
  if (text::iequals_ascii(host, "localhost")) return true;
  if (!machine.empty() && machine.back() == '.') machine.remove_suffix(1);
  return !machine.empty() && text::iequals_ascii(host, machine);
}

std::string machine_name() {
  char buf[256] = {};
  // The last byte stays zero, so the result is terminated even if the name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

}  // namespace tavix::http

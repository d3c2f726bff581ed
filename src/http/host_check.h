// The Host header rule of the LAN servers. A page on some web site can make
// its own name resolve to a LAN address (DNS rebinding) and so reach these
// servers from the user's browser; such a request still carries the site's
// name in Host, while the dock's own clients use an address, "localhost" or
// this machine's name.
#pragma once

#include <string>
#include <string_view>

namespace tavix::http {

// True when `host` (a Host header value, with or without a port) names an
// IPv4 or bracketed IPv6 literal, "localhost" or `machine_name` (ASCII case
// ignored, one trailing dot allowed).
bool host_allowed(std::string_view host, std::string_view machine_name);

// This machine's name as the system reports it; empty when it cannot be read.
std::string machine_name();

}  // namespace tavix::http

// Addresses parsed and written out the way web browsers do: special schemes
// (http, https, ws, wss, ftp, file) with their default ports, hosts through
// IDNA (UTS #46 via libidn2), IPv4 in every number form, IPv6, percent-encoding,
// dot segments, opaque paths, credentials and resolution against a base.
//
// Pure functions on values; no shared state, safe from any thread.
//
// Failures carry a short English reason that callers show after their own
// prefix, so the texts below are part of the interface:
//   "relative URL without a base"
//   "relative URL with a cannot-be-a-base base"
//   "empty host"
//   "invalid port number"
//   "invalid IPv4 address"
//   "invalid IPv6 address"
//   "invalid domain character"
//   "invalid international domain name"
//   "URLs more than 4 GB are not supported"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::url {

// A parsed address. The text fields read like the browser's URL object:
// protocol "https:", host "example.com:8080", hostname "example.com",
// port "8080" (empty for none or the default), pathname "/a/b",
// search "?q" (empty when absent or empty), hash "#f" (likewise).
struct Url {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;

  // "scheme://host[:port]" for http(s)/ws(s)/ftp, the origin of the inner
  // address for "blob:", otherwise "null".
  std::string origin() const;

  // The scheme without its colon, lower case ("https").
  const std::string& scheme() const { return rec.scheme; }
  // True when the address has a host, possibly empty (file:///x has one).
  bool has_host() const { return rec.host.has_value(); }
  // The explicit port, else the scheme's default, else nothing.
  std::optional<uint16_t> port_or_default() const;

  // Setters with the browser's rules for the matching URL attribute. Unlike
  // the browser they say whether the value was taken; a refused value leaves
  // the address unchanged.
  Status set_hostname(std::string_view value);  // host only
  Status set_pathname(std::string_view value);
  void set_search(std::string_view value);  // "" removes the query
  void set_hash(std::string_view value);    // "" removes the fragment

  // The components the text fields are written from. Relative resolution
  // and the setters work on these; callers normally read the fields above.
  struct Record {
    std::string scheme;
    std::string username, password;
    std::optional<std::string> host;  // serialised host; nullopt = none
    std::optional<uint16_t> port;     // nullopt = none or the default
    bool opaque_path = false;
    std::vector<std::string> path;  // segments; an opaque path is one element
    std::optional<std::string> query, fragment;
  } rec;

  // Rewrites the text fields from `rec`; the setters call it.
  void refresh();
};

// Parses `input` (leading/trailing C0 controls and spaces ignored, tabs and
// newlines removed) on its own or, with `base`, relative to it. The error is
// one of the reasons listed at the top of this file.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21); nothing for the others.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace tavix::url

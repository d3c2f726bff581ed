// The HTTP requests an indicator script makes through the system's curl:
// the argument lists, the time-out clamps, the request headers, and reading
// curl's header dump and body file. Plain functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavix::indicators {

using nlohmann::json;
using Argv = std::vector<std::string>;

inline constexpr const char* kCurl = "/usr/bin/curl";
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Safari/537.36";
inline constexpr std::size_t kBodyLimit = 4'194'304;    // bytes handed to the script
inline constexpr const char* kDownloadLimit = "8388608";  // bytes curl fetches at most
inline constexpr std::size_t kStreamRead = 8192;
inline constexpr std::size_t kErrorTail = 300;

enum class HttpKind { Get, Stream };

// "timeout" as curl's --max-time: get 15 (1..300), stream 300 (1..3600).
int timeout_of(const json& args, HttpKind kind);
// The "headers" object's members in key order; non-text values as compact JSON.
std::vector<std::pair<std::string, std::string>> request_headers(const json& args);

// The files of one request: base + ".h", ".b", ".d".
struct TempNames {
  std::string h, b, d;
};

// http.get: `with_body` says the ".d" file holds the request body.
Argv get_argv(const json& args, const TempNames& t, bool with_body);
Argv stream_argv(const json& args, const TempNames& t);

using Headers = std::vector<std::pair<std::string, std::string>>;
// The header lines of the last "HTTP/" block of a dump, names lower-cased.
Headers parse_header_dump(std::string_view dump);
// The status of the last "HTTP/" block (stream requests); 0 when none.
int status_of_dump(std::string_view dump);
// curl's -w "%{http_code}": 0..65535 with an optional "+", anything else 0.
int parse_status(std::string_view text);
// The body as the script gets it: at most kBodyLimit bytes, decoded lossily.
std::pair<std::string, bool> cut_body(std::string_view bytes);

}  // namespace tavix::indicators

// The tavixfile: scheme: local files for the pages of three windows. One call
// answers one request; it holds no state and re-reads the roots every time,
// so it runs on any thread (the application runs it on the blocking pool).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filesearch/file_access.h"

namespace tavix::filesearch {

struct SchemeReply {
  uint16_t status = 200;
  std::string reason;  // the status line's phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A plain-text answer: the one header Content-Type "text/plain; charset=utf-8".
SchemeReply text_response(uint16_t status, std::string_view text);

// The path of an address, "/" when empty: after the scheme and authority, up
// to the query or fragment. Not decoded.
std::string_view uri_path(std::string_view uri);

// Answers a request for `uri` from the window `label`. `headers` are the
// request's headers (any letter case); only the first "Range" is used.
SchemeReply file_scheme_respond(const std::string& label, std::string_view uri,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                FileRoots& roots);

}  // namespace tavix::filesearch

// Walking a server's route table: for each row, a request that the row
// matches (its captures filled in), and the row that the table's first-match
// rule gives that request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http/message.h"
#include "http/request_util.h"
#include "http/routes.h"

namespace tavix::testing {

// The row's path with "x1" for each one-segment capture and "r/s" for a
// capture of the rest.
inline std::string sample_path(const http::PathPattern& p) {
  std::string out;
  std::string_view rest = p.text().substr(1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    out += '/';
    if (part.front() != '{') out += part;
    else out += part.ends_with("...}") ? "r/s" : "x1";
  }
  return out.empty() ? "/" : out;
}

inline http::HttpRequest sample_request(const http::RouteInfo& row) {
  http::HttpRequest r;
  r.method = std::string(row.method);
  r.path = sample_path(row.path);
  return r;
}

// The index of the first row whose method and pattern match; rows.size() for none.
inline std::size_t answering_row(const std::vector<http::RouteInfo>& rows, const http::HttpRequest& req) {
  auto seg = http::path_segments(req.path);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].method == req.method && rows[i].path.matches(seg)) return i;
  return rows.size();
}

}  // namespace tavix::testing

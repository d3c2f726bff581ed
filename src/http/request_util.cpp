#include "http/request_util.h"

#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::http {
namespace {

// Calls fn(name, raw value) for every "name=value" piece of a query, in
// order, until fn returns true. Pieces without "=" are skipped.
template <typename Fn>
void for_each_query_pair(std::string_view q, Fn fn) {
  size_t pos = 0;
  while (pos <= q.size()) {
    size_t amp = q.find('&', pos);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view piece = q.substr(pos, amp - pos);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && fn(piece.substr(0, eq), piece.substr(eq + 1))) return;
    pos = amp + 1;
  }
}

}  // namespace

bool check_token(const HttpRequest& req, std::string_view token) {
  // No token, no entry: "?token=" must not match a server that failed to
  // make one.
  if (token.empty()) return false;
  bool found = false;
  // Every candidate is compared, so a match does not end the work early.
  for (const auto& [name, raw] : req.headers) {
    if (name != "authorization") continue;
    std::string_view v = text::trim(raw);
    if (v.size() < 7) continue;
    std::string_view scheme = v.substr(0, 7);
    if (scheme != "Bearer " && scheme != "bearer ") continue;
    if (constant_time_equal(text::trim(v.substr(7)), token)) found = true;
  }
  for_each_query_pair(req.query, [&](std::string_view name, std::string_view value) {
    if (name == "token" && constant_time_equal(value, token)) found = true;
    return false;  // keep comparing every candidate
  });
  return found;
}

std::optional<std::string> query_param(const HttpRequest& req, std::string_view name) {
  std::optional<std::string> out;
  for_each_query_pair(req.query, [&](std::string_view key, std::string_view value) {
    if (key != name) return false;
    out = percent_decode(value);
    return true;
  });
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && text::hex_value(text[i + 1]) >= 0 &&
        text::hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return text::utf8_lossy(bytes);
}

std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.push_back(percent_decode(path.substr(pos, slash - pos)));
    pos = slash + 1;
  }
  return out;
}

}  // namespace tavix::http

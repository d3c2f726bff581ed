// The records of one HTTP exchange: the parsed request and the response value,
// with the response constructors every server shares. Plain values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavix::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request, owning all its bytes.
struct HttpRequest {
  std::string method;   // trimmed, ASCII upper case
  std::string path;     // target up to its first "?", still percent-encoded
  std::string query;    // target after its first "?", as received
  std::string version;  // the request line's third word ("HTTP/1.1"); empty when it has none
  HeaderList headers;   // names trimmed and lower-cased, values trimmed, arrival order
  std::string body;     // exactly Content-Length bytes
  std::string rest;     // bytes read beyond the body

  // The value of the first header with this (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
};

// Bytes of an open file that make up a body, sent straight from the file
// instead of through memory. Owns the descriptor.
struct FileBody {
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
  FileBody(int fd, uint64_t offset, uint64_t length) : fd(fd), offset(offset), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// One answer. A JSON answer is kept as its compact text (keys in ascending
// byte order) with no extra headers; every other answer is a raw body with
// its content type and extra headers.
struct HttpResponse {
  uint16_t status = 200;
  std::string content_type;
  HeaderList headers;
  std::string body;
  // When set, the body is these file bytes instead of `body`.
  std::shared_ptr<const FileBody> file;

  uint64_t body_length() const { return file ? file->length : body.size(); }

  static HttpResponse json(uint16_t status, const nlohmann::json& value);
  static HttpResponse raw(uint16_t status, std::string body, std::string_view content_type,
                          HeaderList headers = {});
};

// {"error": message} with the given status.
HttpResponse json_error(uint16_t status, std::string_view message);
inline HttpResponse json_error_str(uint16_t status, std::string_view message) {
  return json_error(status, message);
}

// The reason phrase of the status line ("Error" for statuses without one).
std::string_view reason_phrase(uint16_t status);

// The status line and header block of `r`, ending with the empty line:
// Content-Type, Content-Length, the extra headers in order, Cache-Control:
// no-store unless an extra header names cache-control, Connection: close.
std::string response_head(const HttpResponse& r);

}  // namespace tavix::http

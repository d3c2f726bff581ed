#include "http/message.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "text/ascii.h"

namespace tavix::http {

std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return std::string_view(value);
  return std::nullopt;
}

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

HttpResponse HttpResponse::json(uint16_t status, const nlohmann::json& value) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::string(kJsonType);
  // A string that is not valid UTF-8 must not throw here: it is written with
  // U+FFFD in place of the bad bytes.
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

HttpResponse HttpResponse::raw(uint16_t status, std::string body, std::string_view content_type,
                               HeaderList headers) {
  HttpResponse r;
  r.status = status;
  r.content_type = std::string(content_type);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

HttpResponse json_error(uint16_t status, std::string_view message) {
  return HttpResponse::json(status, nlohmann::json{{"error", std::string(message)}});
}

std::string_view reason_phrase(uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

namespace {

// A header value may carry outside text (a file name, an address); a line
// break in it would let that text add headers or a body of its own.
void append_field(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

}  // namespace

std::string response_head(const HttpResponse& r) {
  std::string h;
  h.reserve(160 + r.headers.size() * 48);
  h += "HTTP/1.1 ";
  h += std::to_string(r.status);
  h += ' ';
  h += reason_phrase(r.status);
  h += "\r\nContent-Type: ";
  append_field(h, r.content_type);
  h += "\r\nContent-Length: ";
  h += std::to_string(r.body_length());
  h += "\r\n";
  bool own_cache = false;
  for (const auto& [name, value] : r.headers) {
    append_field(h, name);
    h += ": ";
    append_field(h, value);
    h += "\r\n";
    if (text::iequals_ascii(name, "cache-control")) own_cache = true;
  }
  if (!own_cache) h += "Cache-Control: no-store\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

}  // namespace tavix::http

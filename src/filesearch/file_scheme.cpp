/*
 * Turns the address of a request into a local path, asks the access rule whether the window may
 * read it, and builds the reply from the file. The address is cut down to its path while still
 * encoded and decoded only afterwards, so an encoded "?" or "#" stays part of the file name. A
 * refusal at any stage leaves early as a plain-text answer carrying the status and message of that
 * stage.
 */
#include "filesearch/file_scheme.h"

#include <optional>

#include "http/file_answer.h"
#include "http/file_types.h"
#include "http/message.h"
#include "http/request_util.h"
#include "text/ascii.h"

namespace tavix::filesearch {
namespace {

SchemeReply with_status(uint16_t status) {
  SchemeReply r;
  r.status = status;
  r.reason = std::string(http::reason_phrase(status));
  return r;
}

// Only a value of tabs and visible ASCII counts; anything else is ignored as
// if no range had been asked for.
std::optional<std::string_view> range_header(
    const std::vector<std::pair<std::string, std::string>>& headers) {
  // The first Range header decides: if its value is unusable, later ones are not looked at. The
  // view returned points into the caller's headers and lives only as long as they do.
  for (const auto& [name, value] : headers) {
    if (!text::iequals_ascii(name, "range")) continue;
    for (unsigned char c : value)
      if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace

SchemeReply text_response(uint16_t status, std::string_view text) {
  SchemeReply r = with_status(status);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::string(text);
  return r;
}

std::string_view uri_path(std::string_view uri) {
  // A colon ends a scheme only when it comes before any "/", "?" or "#", so "/a:b" is kept whole.
  size_t colon = uri.find(':');
  if (colon != std::string_view::npos && uri.find_first_of("/?#") > colon)
    uri.remove_prefix(colon + 1);
  if (uri.substr(0, 2) == "//") {
    uri.remove_prefix(2);
    size_t end = uri.find_first_of("/?#");
    uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  return uri.empty() ? std::string_view("/") : uri;
}

SchemeReply file_scheme_respond(const std::string& label, std::string_view uri,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                FileRoots& roots) {
  std::string_view raw = uri_path(uri);
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string path = http::percent_decode(raw);
  if (path.empty() || path.front() != '/') return text_response(403, "只接受绝对路径");

  std::optional<std::string> notes = roots.notes_root();
  std::vector<std::string> media;
  // Only the "medialib" rule consults these folders, so other windows do not pay for the lookup.
  if (label == "medialib") media = roots.media_roots();

  auto ok = allowed(label, path, notes, media);
  if (auto* f = std::get_if<FileFailure>(&ok)) return text_response(f->status, f->message);

  const AllowedFile& file = std::get<AllowedFile>(ok);
  auto served = http::serve_local_file(file.path, range_header(headers), file.root);
  if (auto* f = std::get_if<FileFailure>(&served)) {
    // A status line needs three digits, so a failure with status 0 or 1000 goes out as 500.
    uint16_t status = f->status >= 100 && f->status <= 999 ? f->status : 500;
    return text_response(status, f->message);
  }
  http::FileReply& reply = std::get<http::FileReply>(served);
  SchemeReply r = with_status(reply.status);
  if (reply.status == 416) {
    r.headers.emplace_back("Content-Range", reply.content_range.value_or(""));
    return r;
  }
  r.headers.emplace_back("Content-Type", std::string(reply.content_type));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // The length of the bytes sent, which for a partial answer is the slice and not the whole file.
  // It must be taken before the body is moved out below.
  r.headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  if (reply.content_range) r.headers.emplace_back("Content-Range", *reply.content_range);
  // The file panel may read any file: an SVG or a page opened as the scheme's
  // own address runs no script there.
  if (http::carries_script(reply.content_type))
    r.headers.emplace_back("Content-Security-Policy", std::string(http::kScriptSandbox));
  r.body = std::move(reply.body);
  return r;
}

}  // namespace tavix::filesearch

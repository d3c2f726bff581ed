/*
 * Decides from the request headers whether a WebSocket is wanted and builds the answer. The check
 * yields the client's key with its outer blanks removed; that key is then hashed into the accept
 * value of the 101 response. A wrong version is reported apart from a plain request, so that it
 * can be refused with the version that is supported.
 */
#include "phone/ws_handshake.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "text/base64.h"

namespace tavix::phone {
namespace {

constexpr std::string_view kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ws(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool header_has_token(const http::HeaderList& headers, std::string_view lower_name, std::string_view token) {
  for (const auto& [name, value] : headers) {
    // An exact comparison, so it matches only names held in lower case. The search goes on through
    // repeated headers of the same name.
    if (name != lower_name) continue;
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      // With no comma left, substr(0, npos) takes the whole rest, so the last piece is tested
      // before the loop ends. "keep-alive, Upgrade" matches "upgrade" on its second piece.
      if (ascii_iequal(trim_ws(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

WsUpgrade phone_ws_check(const http::HttpRequest& req) {
  // The version comes last, so a request lacking the upgrade headers or a key counts as no upgrade
  // whatever version it names. A missing version header is accepted.
  if (!header_has_token(req.headers, "upgrade", "websocket")) return WsNotUpgrade{};
  if (!header_has_token(req.headers, "connection", "upgrade")) return WsNotUpgrade{};
  auto key = req.header("sec-websocket-key");
  if (!key || trim_ws(*key).empty()) return WsNotUpgrade{};
  if (auto version = req.header("sec-websocket-version"); version && trim_ws(*version) != "13")
    return WsWrongVersion{};
  return std::string(trim_ws(*key));
}

http::HttpResponse phone_ws_refuse() {
  http::HttpResponse r = http::HttpResponse::raw(
      426, nlohmann::json{{"error", tr("只支持 WebSocket 13 版")}}.dump(), http::kJsonType,
      {{"Sec-WebSocket-Version", "13"}});
  return r;
}

std::string ws_accept_key(std::string_view key) {
  std::string input(key);
  input += kWsGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // The size is passed because the digest is binary and may hold zero bytes; its 20 bytes become
  // 28 characters.
  return text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string phone_ws_accept(std::string_view key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         ws_accept_key(key) + "\r\n\r\n";
}

}  // namespace tavix::phone

/*
 * Drives one phone's WebSocket connection as a single blocking loop. The handshake answer goes
 * straight to the stream; every later write goes through a PhoneWriter made over a duplicate of
 * the socket. serve() takes frames out of the reader, reads the socket only when no whole frame is
 * buffered, and turns each ending into a close code, which end() sends. The first text frame has
 * to be a usable hello: it puts a row in the client table, and from then on end() must take that
 * row out again.
 */
#include "phone/session.h"

#include <sys/socket.h>

#include <chrono>

#include "core/app_version.h"
#include "core/log.h"
#include "http/response_writer.h"
#include "i18n/i18n.h"
#include "json/strict.h"
#include "phone/ws_frame.h"
#include "phone/ws_handshake.h"
#include "text/utf8.h"

namespace tavix::phone {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A missing key and a value that is not a string both read as empty text, so a hello whose only
// field is a numeric "model" is refused like an empty one.
std::string hello_text(const nlohmann::json& hello, const char* key) {
  auto it = hello.find(key);
  if (it == hello.end() || !it->is_string()) return {};
  return std::string(text::utf8_first_chars(it->get_ref<const std::string&>(), kPhoneTextMax));
}

// A clock set before 1970 gives 0; the cast alone would wrap the negative count to a huge number.
uint64_t now_epoch_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<uint64_t>(s.count()) : 0;
}

class Session {
 public:
  Session(PhoneClients& clients, const SessionOptions& opt, http::SocketStream& stream, std::string ip,
          std::shared_ptr<const std::atomic<bool>> listener_stopped)
      : clients_(clients), opt_(opt), stream_(stream), ip_(std::move(ip)), stopped_(std::move(listener_stopped)) {}

  // A failure before serve() returns without end(): no row exists yet, so there is nothing to
  // remove.
  void run(std::string_view key, std::string_view early) {
    if (!http::write_all(stream_, phone_ws_accept(key)).ok()) return;
    auto writer = PhoneWriter::over_dup_of(stream_.fd(), opt_.write_timeout);
    if (!writer.ok()) return;
    writer_ = std::move(writer.value());
    // Goes in before the first read, so a frame sent right behind the upgrade request keeps its
    // place in the byte order.
    reader_.append(early);
    stream_.set_io_timeout(opt_.hello_timeout);
    const std::string version = opt_.version.empty() ? std::string(kAppVersion) : opt_.version;
    if (!writer_->write(ws_frame(WsOp::Text, phone_welcome_text(version))).ok()) return;
    end(serve());
  }

 private:
  // Reads and answers until the session must end; returns the close code.
  uint16_t serve() {
    // Time-outs in a row. With the default 5 s before the hello, a silent phone is pinged at 5 s
    // and 10 s and dropped at 15 s; once registered, at 60 s, 120 s and 180 s.
    int idle = 0;
    char buf[kWsReadSize];
    for (;;) {
      WsEvent ev = ws_read_frame(reader_);
      switch (ev.kind) {
        case WsEvent::Kind::NeedMore: {
          http::IoResult r = stream_.read(buf, sizeof buf);
          if (r.ok() && r.n > 0) {
            // Received bytes of any kind restart the count, even part of a frame.
            idle = 0;
            reader_.append(std::string_view(buf, r.n));
            continue;
          }
          if (r.ok()) return ws_code::kNormal;  // the phone closed the connection
          if (!http::is_timeout_error(r.error)) return ws_code::kNormal;
          // A frame only half received, or a message left unfinished, is
          // not waited for past one time-out.
          if (reader_.unread() > 0 || reader_.pending_op || idle >= 2) return ws_code::kNormal;
          if (!writer_->write(ws_ping()).ok()) return ws_code::kNormal;
          ++idle;
          continue;
        }
        case WsEvent::Kind::Error:
          log_line("phone", "WebSocket 帧错误（关闭码 " + std::to_string(*ev.code) + "）：" + ev.error);
          return *ev.code;
        case WsEvent::Kind::Text:
          // Texts after the accepted hello are dropped, so a session never holds more than one
          // row.
          if (!hello_id_) {
            if (auto code = hello(ev.payload)) return *code;
          }
          continue;
        case WsEvent::Kind::Binary:
        case WsEvent::Kind::Pong:
          continue;
        case WsEvent::Kind::Ping:
          if (!writer_->write(ws_frame(WsOp::Pong, ev.payload)).ok()) return ws_code::kNormal;
          continue;
        case WsEvent::Kind::Close:
          return ev.code.value_or(ws_code::kNormal);
      }
    }
  }

  // Registers the phone; a close code when the session must end instead.
  std::optional<uint16_t> hello(const std::string& text) {
    // The program's one reader of peer JSON, with its nesting limit.
    auto parsed = json::parse_generic(text);
    if (!parsed.ok()) return ws_code::kPolicy;
    const nlohmann::json& h = parsed.value();
    PhoneClient row;
    if (h.is_object()) {
      if (auto id = h.find("id"); id != h.end()) row.client_id = canonical_client_id(*id);
      row.model = hello_text(h, "model");
      row.os = hello_text(h, "os");
      row.app = hello_text(h, "app");
    }
    // JSON that is not an object ends here too, as both fields stayed empty. {"os":"x"} passes,
    // {"app":"x"} does not; a missing or malformed id is no reason to refuse.
    if (row.model.empty() && row.os.empty()) return ws_code::kPolicy;
    row.id = clients_.take_id();
    row.ip = ip_;
    row.writer = writer_;
    row.since = opt_.epoch_seconds ? opt_.epoch_seconds() : now_epoch_seconds();
    // Copied out because the row is moved away on the next line.
    const uint64_t id = row.id;
    // The stop flag is handed to add() instead of being tested here first, since a stop could fall
    // between such a test and the insertion.
    PhoneClients::Added added = clients_.add(std::move(row), stopped_.get());
    // Phone access went off, or the token was reset, after this connection
    // was accepted: the phone is not let in.
    if (added.stopped) return ws_code::kGoingAway;
    if (!added.added) {
      log_line("phone", tr_fmt("正在连接的手机已达上限（{n} 台）", {{"n", std::to_string(kMaxPhones)}}));
      return ws_code::kTryLater;
    }
    if (added.replaced && added.replaced->writer) added.replaced->writer->close_with(ws_code::kReplaced);
    added.replaced.reset();
    // Set only once the row is in the table: end() relies on it, so a refused hello removes and
    // announces nothing.
    hello_id_ = id;
    stream_.set_io_timeout(opt_.registered_timeout);
    clients_.changed();
    return std::nullopt;
  }

  void end(uint16_t code) {
    if (hello_id_) {
      clients_.remove(*hello_id_);
      clients_.changed();
    }
    writer_->close_with(code);
  }

  PhoneClients& clients_;
  const SessionOptions& opt_;
  http::SocketStream& stream_;
  std::string ip_;
  std::shared_ptr<const std::atomic<bool>> stopped_;
  std::shared_ptr<PhoneWriter> writer_;
  WsReader reader_;
  std::optional<uint64_t> hello_id_;
};

}  // namespace

std::optional<std::string> canonical_client_id(const nlohmann::json& id) {
  if (!id.is_string()) return std::nullopt;
  std::string s = id.get<std::string>();
  if (s.size() != 36) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Hyphens must stand at 8, 13, 18 and 23, which gives groups of 8-4-4-4-12 hex digits; the
    // version and variant digits are not checked.
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return std::nullopt;
    if (s[i] >= 'A' && s[i] <= 'F') s[i] = static_cast<char>(s[i] + 32);
  }
  return s;
}

void phone_ws_session(PhoneClients& clients, const SessionOptions& options, http::SocketStream& stream,
                      std::string ip, std::string_view key, std::string_view early,
                      std::shared_ptr<const std::atomic<bool>> listener_stopped) {
  Session(clients, options, stream, std::move(ip), std::move(listener_stopped)).run(key, early);
}

}  // namespace tavix::phone

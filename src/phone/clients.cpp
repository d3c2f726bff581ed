/*
 * Keeps the table of connected phones and sends them WebSocket frames, each phone through a writer
 * that owns a duplicate of its socket. A push copies the writer handles under the table lock,
 * releases it, builds one frame and writes it to the handles in turn, so a slow phone holds up the
 * push but not the table. A row enters through add(), which may displace an older row for the
 * caller to close, and leaves through remove(). Neither announces anything; changed() sends the
 * new count and list.
 */
#include "phone/clients.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "http/response_writer.h"
#include "phone/ws_frame.h"

namespace tavix::phone {

// ---- PhoneWriter -----------------------------------------------------------

PhoneWriter::PhoneWriter(int fd, std::chrono::milliseconds timeout) : fd_(fd), stream_(fd, timeout) {}

// The copy has its own lifetime but refers to the same socket, so a caller may close `fd` while a
// push still holds this writer. It shares the socket's non-blocking mode.
Result<std::shared_ptr<PhoneWriter>> PhoneWriter::over_dup_of(int fd, std::chrono::milliseconds timeout) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return err(http::io_error_text(errno));
  return std::shared_ptr<PhoneWriter>(new PhoneWriter(copy, timeout));
}

PhoneWriter::~PhoneWriter() { ::close(fd_); }

Status PhoneWriter::write(std::string_view frame) {
  std::lock_guard lock(mu_);
  return http::write_all(stream_, frame);
}

// The lock lets a frame in progress finish first, so the close frame never lands inside it. The
// shutdown follows even when the write failed, and acts on the socket itself, so reads through the
// session's own descriptor end too.
void PhoneWriter::close_with(uint16_t code) {
  std::lock_guard lock(mu_);
  (void)http::write_all(stream_, ws_close_frame(code));
  (void)::shutdown(fd_, SHUT_RDWR);
}

void PhoneWriter::shutdown() {
  std::lock_guard lock(mu_);
  (void)::shutdown(fd_, SHUT_RDWR);
}

// ---- the two forms of the table ---------------------------------------------

std::string phone_clients_list_json(const std::vector<PhoneClient>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    nlohmann::ordered_json o;
    o["id"] = r.id;
    o["ip"] = r.ip;
    o["model"] = r.model;
    o["os"] = r.os;
    o["app"] = r.app;
    o["since"] = r.since;
    if (r.client_id) o["clientId"] = *r.client_id;
    list.push_back(std::move(o));
  }
  try {
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw and lose the whole list for one bad text.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {
    return "[]";
  }
}

nlohmann::json phone_clients_value(const std::vector<PhoneClient>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : rows) {
    nlohmann::json o = {{"app", r.app}, {"id", r.id},     {"ip", r.ip},
                        {"model", r.model}, {"os", r.os}, {"since", r.since}};
    if (r.client_id) o["clientId"] = *r.client_id;
    list.push_back(std::move(o));
  }
  return list;
}

// ---- frame texts -------------------------------------------------------------

std::string phone_welcome_text(std::string_view version) {
  // A std::map-backed object: the keys come out in name order.
  nlohmann::json o = {{"maxClients", kMaxPhones},
                      {"service", "TavixDock phone API"},
                      {"t", "welcome"},
                      {"version", std::string(version)}};
  return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string phone_clients_text(size_t count) {
  nlohmann::json o = {{"count", count}, {"t", "clients"}};
  return o.dump();
}

std::string phone_media_text(std::string_view media_json) {
  std::string s = R"({"t":"media","now":)";
  s += media_json;
  s += '}';
  return s;
}

// Strips the outer braces so that the members sit beside "t": {"level":30} becomes
// {"t":"volume","level":30}. The braces must be the first and last bytes, as space around them
// stops the stripping.
std::string phone_volume_text(std::string_view volume_json) {
  std::string_view inner = volume_json;
  if (inner.size() > 1 && inner.front() == '{' && inner.back() == '}') inner = inner.substr(1, inner.size() - 2);
  std::string s = R"({"t":"volume",)";
  s += inner;
  s += '}';
  return s;
}

// ---- the table -------------------------------------------------------------

std::vector<PhoneClient> PhoneClients::snapshot() const {
  std::lock_guard lock(mu_);
  return rows_;
}

size_t PhoneClients::count() const {
  std::lock_guard lock(mu_);
  return rows_.size();
}

uint64_t PhoneClients::take_id() { return next_id_.fetch_add(1); }

PhoneClients::Added PhoneClients::add(PhoneClient row, const std::atomic<bool>* listener_stopped) {
  Added out;
  std::lock_guard lock(mu_);
  // Tested under the lock that shut_all() also takes: with the flag set before that call, a row
  // added earlier is found and shut, and a later add() sees the flag.
  if (listener_stopped && listener_stopped->load()) {
    out.stopped = true;
    return out;
  }
  if (row.client_id) {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].client_id == row.client_id) {
        out.replaced = std::move(rows_[i]);
        // The last row fills the gap: replacing B in A B C D leaves A D C. The test avoids moving
        // the last row onto itself.
        if (i + 1 != rows_.size()) rows_[i] = std::move(rows_.back());
        rows_.pop_back();
        break;
      }
    }
  }
  // Counted after the replacement, so with 8 rows a reconnecting phone leaves 7 and still fits,
  // while a new one is refused.
  if (rows_.size() >= kMaxPhones) return out;
  rows_.push_back(std::move(row));
  out.added = true;
  return out;
}

// Matching by connection id, not client id, means a session whose row was replaced gets false here
// and leaves its successor's row alone.
bool PhoneClients::remove(uint64_t id) {
  std::lock_guard lock(mu_);
  auto before = rows_.size();
  std::erase_if(rows_, [id](const PhoneClient& r) { return r.id == id; });
  return rows_.size() != before;
}

std::vector<std::shared_ptr<PhoneWriter>> PhoneClients::writers() const {
  std::vector<std::shared_ptr<PhoneWriter>> out;
  std::lock_guard lock(mu_);
  out.reserve(rows_.size());
  for (const auto& r : rows_) out.push_back(r.writer);
  return out;
}

void PhoneClients::send_all(const std::vector<std::shared_ptr<PhoneWriter>>& to, const std::string& frame) {
  // A failure is the phone's session's to notice.
  for (const auto& w : to)
    if (w) (void)w->write(frame);
}

void PhoneClients::changed() {
  auto to = writers();
  send_all(to, ws_frame(WsOp::Text, phone_clients_text(to.size())));
  if (!deps_.push_phones) return;
  // Sessions end on their own threads: without this turn, one that read
  // the table before another's removal could push its older list after
  // the newer one, and the pages would keep showing a phone that is gone.
  std::lock_guard turn(list_push_mu_);
  deps_.push_phones(phone_clients_list_json(snapshot()));
}

void PhoneClients::push_sites() {
  auto to = writers();
  if (to.empty()) return;
  send_all(to, ws_frame(WsOp::Text, kPhoneSitesText));
}

void PhoneClients::push_media(std::string_view json) {
  auto to = writers();
  if (to.empty()) return;
  send_all(to, ws_frame(WsOp::Text, phone_media_text(json)));
}

void PhoneClients::push_volume(std::string_view json) {
  auto to = writers();
  if (to.empty()) return;
  send_all(to, ws_frame(WsOp::Text, phone_volume_text(json)));
}

void PhoneClients::shut_all() {
  std::lock_guard lock(mu_);
  for (const auto& r : rows_)
    if (r.writer) r.writer->shutdown();
}

}  // namespace tavix::phone

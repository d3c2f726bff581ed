#include "phone/server.h"

#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "core/ui_state.h"
#include "i18n/i18n.h"
#include "phone/phone_json.h"
#include "phone/ws_upgrade.h"
#include "phone/router.h"
#include "prefs/prefs_file.h"
#include "text/ascii.h"
#include "text/trim.h"

namespace tavix::phone {
namespace {

std::uint64_t system_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

void add_once(std::vector<std::uint16_t>& list, std::uint16_t port) {
  if (std::find(list.begin(), list.end(), port) == list.end()) list.push_back(port);
}

// How the phones' connections are served: every interface, the Host check
// on, 20 s for a request to arrive and for each read and write; the answers
// that wait on nothing are written from the loop that read them, and a
// WebSocket session holds a thread of its own for hours.
http::ServerOptions server_options() {
  http::ServerOptions o = http::lan_server_options(kIoDeadline, "phone", "dock-phone");
  o.cannot_block = answers_at_once;
  o.long_lived = long_lived;
  o.body_limit = body_limit;
  return o;
}

}  // namespace

std::vector<std::uint16_t> port_candidates(std::uint16_t wanted, std::uint16_t remembered) {
  std::vector<std::uint16_t> out;
  if (wanted == 0 || wanted == kFirstAutoPort) {
    if (remembered >= kFirstAutoPort && remembered <= kLastAutoPort) out.push_back(remembered);
    for (std::uint32_t p = kFirstAutoPort; p <= kLastAutoPort; ++p) add_once(out, static_cast<std::uint16_t>(p));
  } else {
    out.push_back(wanted);
  }
  if (remembered != 0) add_once(out, remembered);
  return out;
}

Result<std::uint16_t> parse_phone_port(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::uint16_t{0};
  // The value decides, not the number of digits: "038891" is 38891.
  unsigned long long value = 0;
  if (!text::parse_u64(t, value) || value > 65535)
    return err(tr_fmt("端口得是 0-65535 之间的数字：{text}", {{"text", t}}));
  if (value >= 1 && value <= 1023)
    return err(tr_fmt("{value} 是特权端口（0-1023），普通权限绑不上", {{"value", std::to_string(value)}}));
  return static_cast<std::uint16_t>(value);
}

PhoneServer::PhoneServer(PhoneServerOptions options)
    : opts_(std::move(options)),
      shared_(std::make_shared<PhoneShared>()),
      listener_(http::ListenerOptions{opts_.listen, kExitWait, nullptr}) {
  if (!opts_.unix_seconds) opts_.unix_seconds = system_seconds;
}

PhoneServer::~PhoneServer() { stop_at_exit(); }

void PhoneServer::shut_clients() {
  if (shared_->hooks.shut_clients) shared_->hooks.shut_clients();
}

void PhoneServer::start(const kernel::AppHandle& app) {
  {
    http::Listener::Locked l = listener_.lock();
    start_locked(l, app);
    if (l.running()) return;
  }
  // Phone access off runs the stop, whose last step shuts the connected
  // phones (outside the lock, as in stop()).
  shut_clients();
}

void PhoneServer::start_locked(http::Listener::Locked& l, const kernel::AppHandle& app) {
  if (!prefs::load_prefs(kernel::config_dir_of(app)).phoneEnabled) {
    stop_locked(l);
    return;
  }
  if (l.closed() || l.running()) return;

  const auto& local = kernel::local_dir_of(app);
  Pairing rec = phone_read_pairing(local);
  if (rec.token.empty()) {
    auto token = new_token(opts_.random);
    if (!token.ok()) {
      log_line("phone", "无法生成令牌：" + token.error());
      return;
    }
    rec.token = *token;
    (void)phone_write_pairing(local, rec);  // a failure is logged; the listener serves with this token
  }
  const std::string token = rec.token;
  const std::uint16_t wanted = prefs::load_prefs(kernel::config_dir_of(app)).phonePort;
  const std::uint16_t remembered = phone_read_pairing(local).port;

  http::ListenPlan plan;
  plan.options = server_options();
  plan.ports = port_candidates(wanted, remembered);
  plan.refused = [](std::uint16_t port, const std::string& error) {
    log_line("phone", "端口 " + std::to_string(port) + " 用不了（" + error + "），试下一个");
  };
  plan.stopped = std::make_shared<std::atomic<bool>>(false);
  RouteContext ctx{app, shared_, token, plan.stopped};
  http::Handler handler = [ctx](http::HttpRequest& req, http::Connection& conn) -> std::optional<http::HttpResponse> {
    return serve(ctx, req, conn);
  };

  // The loop threads carry the language they are started with: the
  // reader's 400 texts speak the program's.
  UiScope scope(app.ui);
  auto started = l.start(std::move(plan), std::move(handler));
  if (!started.ok()) {
    log_line("phone", "无法监听局域网端口");
    return;
  }
  const std::uint16_t port = *started;
  Pairing now = phone_read_pairing(local);
  if (now.port != port) {
    now.port = port;
    (void)phone_write_pairing(local, now);
  }
  log_line("phone", "手机通道监听 0.0.0.0:" + std::to_string(port));
  if (shared_->hooks.listener_started) shared_->hooks.listener_started(app, port, token);
}

void PhoneServer::stop_locked(http::Listener::Locked& l) {
  // The listener's flag is set before it ends accepting and before the
  // phones are shut: a session of this listener that has not registered yet
  // is then refused instead of outliving the stop.
  if (!l.stop()) return;
  if (shared_->hooks.listener_stopped) shared_->hooks.listener_stopped();
}

void PhoneServer::stop() {
  {
    http::Listener::Locked l = listener_.lock();
    stop_locked(l);
  }
  shut_clients();
}

Status PhoneServer::reset_pairing(const kernel::AppHandle& app) {
  {
    http::Listener::Locked l = listener_.lock();
    auto token = new_token(opts_.random);
    if (!token.ok()) return Error{token.error()};
    const auto& local = kernel::local_dir_of(app);
    Pairing rec = phone_read_pairing(local);
    rec.token = *token;
    rec.pairedAt = opts_.unix_seconds();
    rec.port = 0;
    // Written before anything stops: a listener restarted over a record that
    // could not be written would read the old token back while the page says
    // every old pairing is void.
    if (local.empty()) return err("unknown path");
    if (Status st = phone_write_pairing(local, rec); !st.ok()) return st;
    stop_locked(l);
    start_locked(l, app);
  }
  // Phones of the old token are cut off (outside the lock, as in stop()).
  shut_clients();
  return {};
}

void PhoneServer::close() {
  {
    http::Listener::Locked l = listener_.lock();
    stop_locked(l);
    l.close();
  }
  shut_clients();
}

void PhoneServer::stop_at_exit() {
  close();
  // Outside the lock: an answer that turns phone access off waits for it.
  listener_.stop_at_exit();
}

}  // namespace tavix::phone

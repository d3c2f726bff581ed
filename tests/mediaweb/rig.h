// A whole program on a fake desktop in a temporary folder, and a media web
// server beside it with an injected clock, wall time and default route,
// driven over real sockets on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/network_facts.h"
#include "kernel/apply_steps.h"
#include "mediaweb/auth.h"
#include "mediaweb/server.h"
#include "prefs/apply.h"
#include "support/fake_clock.h"
#include "support/http_answer.h"
#include "support/quiet_log.h"
#include "support/socket_exchange.h"
#include "support/test_program.h"

namespace tavix::testing {

struct FakeNet : http::NetworkFacts {
  std::optional<std::string> ip;
  std::optional<std::string> default_route_ip() override { return ip; }
};

// One exchange over a socket: the whole answer as the server wrote it.
inline std::string web_exchange(uint16_t port, const std::string& raw, const char* from = "127.0.0.1") {
  return socket_exchange(port, raw, std::chrono::seconds(30), from);
}

struct WebRig {
  QuietLog quiet;
  ProgramRig rig;
  FakeClock clock;
  FakeNet net;
  std::atomic<std::uint64_t> now{1'700'000'000};
  std::unique_ptr<mediaweb::MediaWebServer> server;
  kernel::ApplySteps no_steps;  // saves here reach only this rig's server

  explicit WebRig(std::function<void(mediaweb::MediaWebOptions&)> tune = {}) {
    mediaweb::MediaWebOptions o;
    o.unix_seconds = [this] { return now.load(); };
    o.clock = &clock;
    o.net = &net;
    o.thumbnail = [](const std::filesystem::path& f) -> std::optional<std::string> {
      if (f.extension() == ".jpg") return std::string("JPEG:") + f.filename().string();
      return std::nullopt;
    };
    if (tune) tune(o);
    server = std::make_unique<mediaweb::MediaWebServer>(std::move(o));
  }
  const kernel::AppHandle& app() { return rig.program->handle(); }
  std::filesystem::path record() { return rig.dir.path() / "local" / "mediaweb.json"; }

  void prefs(const std::function<void(AppPrefs&)>& change) {
    ASSERT_TRUE(prefs::save_prefs_with(app(), change, no_steps).ok());
  }
  void set_password(const std::string& pw) {
    auto a = mediaweb::new_media_auth(pw);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(mediaweb::save_media_auth(record(), *a).ok());
  }
  // The web access on, with a password, on a free port.
  void serve(const std::string& pw = "secret") {
    set_password(pw);
    uint16_t p = free_port();
    prefs([p](AppPrefs& x) {
      x.mediaWebEnabled = true;
      x.mediaWebPort = p;
    });
    server->sync(app());
    ASSERT_TRUE(server->state().running);
  }
  uint16_t port() { return server->state().port; }

  Answer send(const std::string& method, const std::string& target, const std::string& headers = "",
              const std::string& body = "", const std::string& host = "127.0.0.1", const char* from = "127.0.0.1") {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return parse_answer(web_exchange(port(), raw, from));
  }
  Answer get(const std::string& target, const std::string& headers = "") { return send("GET", target, headers); }
  Answer login(const std::string& form, const char* from = "127.0.0.1") {
    return send("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n", form, "127.0.0.1", from);
  }
  // The session token of a successful login; "" otherwise.
  std::string session(const std::string& pw = "secret") {
    Answer a = login("password=" + pw);
    std::string c = a.header("Set-Cookie");
    auto eq = c.find('=');
    auto semi = c.find(';');
    if (a.status != 303 || eq == std::string::npos) return "";
    return c.substr(eq + 1, semi - eq - 1);
  }
  static std::string cookie(const std::string& token) { return "Cookie: tavix_media=" + token + "\r\n"; }
};

}  // namespace tavix::testing

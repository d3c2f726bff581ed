// A whole program on a fake desktop in a temporary folder with its phone
// server listening on a free port of 0.0.0.0, and requests sent to it over
// real sockets on 127.0.0.1: the tests see the bytes a phone would.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "kernel/apply_steps.h"
#include "phone/phone_json.h"
#include "phone/server.h"
#include "prefs/apply.h"
#include "support/http_answer.h"
#include "support/socket_exchange.h"
#include "support/test_program.h"

namespace tavix::testing {

// Log lines, kept while it lives (and kept out of the test's output).
struct PhoneLog {
  std::mutex mu;
  std::vector<std::string> lines;
  PhoneLog() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard g(mu);
      lines.emplace_back(l);
    });
  }
  ~PhoneLog() { set_log_sink(nullptr); }
  bool has(const std::string& part) {
    std::lock_guard g(mu);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::size_t count(const std::string& part) {
    std::lock_guard g(mu);
    std::size_t n = 0;
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct PhoneRig {
  PhoneLog log;
  ProgramRig rig;
  kernel::ApplySteps no_steps;  // saves that must not start anything

  kernel::AppHandle app() const { return rig.program->handle(); }
  phone::PhoneServer& server() { return rig.program->phone(); }
  std::filesystem::path config() const { return rig.dir.path() / "config"; }
  std::filesystem::path local() const { return rig.dir.path() / "local"; }
  std::filesystem::path pairing_file() const { return local() / "phone.json"; }
  Pairing pairing() const { return phone::phone_read_pairing(local()); }
  std::string token() const { return pairing().token; }
  std::uint16_t port() { return server().port(); }

  // Stores the preferences without running any apply step.
  void prefs(const std::function<void(AppPrefs&)>& change) {
    ASSERT_TRUE(prefs::save_prefs_with(app(), change, no_steps).ok());
  }
  // Phone access on, at a port nothing listens on, through the page command
  // (whose save runs the program's start).
  void enable(std::uint16_t port = 0) {
    std::uint16_t p = port ? port : free_port();
    prefs([p](AppPrefs& a) { a.phonePort = p; });
    auto a = rig.call("set_phone_enabled", R"({"on":true})");
    ASSERT_TRUE(a.ok) << a.json;
    ASSERT_NE(server().port(), 0);
  }

  std::string raw(const std::string& bytes) { return socket_exchange(port(), bytes, std::chrono::seconds(30)); }
  // One request with the token in the bearer header (none when `auth` is
  // false) and extra header lines.
  Answer send(const std::string& method, const std::string& target, bool auth = true, const std::string& extra = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (auth) r += "Authorization: Bearer " + token() + "\r\n";
    r += extra + "\r\n";
    return parse_answer(raw(r));
  }
  Answer get(const std::string& target, const std::string& extra = "") { return send("GET", target, true, extra); }
  nlohmann::json get_json(const std::string& target) {
    return nlohmann::json::parse(get(target).body, nullptr, false);
  }
};

// A body's JSON; discarded when it is not JSON.
inline nlohmann::json body_json(const Answer& a) { return nlohmann::json::parse(a.body, nullptr, false); }

}  // namespace tavix::testing

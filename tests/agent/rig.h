// A whole program on a fake desktop in a temporary folder, and requests
// handed to the agent API's router or sent to its server over a socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/router.h"
#include "agent/server.h"
#include "app/program.h"
#include "core/log.h"
#include "http/message.h"
#include "support/socket_exchange.h"
#include "support/test_program.h"

namespace tavix::testing {

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline http::HttpRequest request(std::string method, std::string target, std::string body = {}) {
  http::HttpRequest r;
  r.method = std::move(method);
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.body = std::move(body);
  return r;
}

// Log lines, kept while it lives.
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogLines() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard g(mu);
      lines.emplace_back(l);
    });
  }
  ~LogLines() { set_log_sink(nullptr); }
  bool has(const std::string& line) {
    std::lock_guard g(mu);
    for (const auto& l : lines)
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
};

inline bool wait_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The program's router with a token of the test's.
struct RouterRig : ProgramRig {
  agent::AgentServices svc;
  std::string help;
  agent::RouteContext ctx;

  RouterRig() : svc(program->agent().services()), help(agent::help_text(svc.version)) {
    ctx = agent::RouteContext{program->handle(), &svc, &help};
  }
  // Status and parsed body of one authorised request.
  struct Answer {
    int status;
    nlohmann::json body;
    std::string text;
  };
  Answer send(std::string method, std::string target, std::string body = {}) {
    http::HttpRequest r = request(std::move(method), std::move(target), std::move(body));
    r.headers.emplace_back("authorization", std::string("Bearer ") + kToken);
    http::HttpResponse a = agent::answer(ctx, r, kToken);
    return {a.status, nlohmann::json::parse(a.body, nullptr, false), a.body};
  }
};

// One exchange over a socket: the whole answer as the server wrote it, ""
// when the connection was refused.
inline std::string http_exchange(uint16_t port, const std::string& raw) {
  return socket_exchange(port, raw, std::chrono::seconds(10));
}

inline std::string http_request(const std::string& method, const std::string& target, const std::string& headers = "",
                                const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body of a whole answer.
inline std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
inline int status_of(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

}  // namespace tavix::testing

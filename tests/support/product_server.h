// The product server of the tests (tests/product_server/product_server.py)
// as a child process on 127.0.0.1: a test scripts its answers per route and
// reads back every request it received. With tls it speaks https with a
// certificate of a test CA; curl started by the test (or by the program
// under test) trusts that CA through CURL_CA_BUNDLE, which trust_ca() sets.
//
//   ProductServer s;
//   s.route("GET /api/update", {{"body", R"({"latest":"1.0"})"}});
//   ... s.url() + "/api/update" ...
//   auto reqs = s.requests();   // method, path, query, headers, body
//
// Threads: the test's own thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/source_paths.h"
#include "support/temp_dir.h"

namespace tavix::testing {

class ProductServer {
 public:
  explicit ProductServer(bool tls = false) : tls_(tls) {
    namespace fs = std::filesystem;
    dir_ = dir_holder_.path();
    write_routes();
    std::string script = source_dir() + "/tests/product_server/product_server.py";
    if (tls) {
      std::string cmd = "python3 '" + script + "' --make-ca '" + dir_.string() + "'";
      if (std::system(cmd.c_str()) != 0) return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      std::vector<std::string> args = {"python3", script, dir_.string()};
      if (tls) args.push_back("--tls");
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    // The port file is written (by rename) once the socket listens.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "port");
      if (in >> port_) break;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ProductServer() { stop(); }
  ProductServer(const ProductServer&) = delete;
  ProductServer& operator=(const ProductServer&) = delete;

  // Ends the server: its port refuses from then on.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:{port}" (https with tls), no trailing "/".
  std::string url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::filesystem::path& dir() const { return dir_; }

  // Makes curl children of this process trust the test CA.
  void trust_ca() const { ::setenv("CURL_CA_BUNDLE", ca_file().c_str(), 1); }

  // The answer to "METHOD /path"; see product_server.py for its keys.
  void route(const std::string& key, nlohmann::json answer) {
    routes_[key] = std::move(answer);
    write_routes();
  }
  void clear_routes() {
    routes_ = nlohmann::json::object();
    write_routes();
  }

  // Every request received so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  }
  // Those for one path.
  std::vector<nlohmann::json> requests(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests())
      if (r.value("path", "") == path) out.push_back(r);
    return out;
  }

 private:
  void write_routes() {
    auto tmp = dir_ / "routes.json.tmp";
    {
      std::ofstream out(tmp);
      out << routes_.dump();
    }
    std::filesystem::rename(tmp, dir_ / "routes.json");
  }

  bool tls_;
  TempDir dir_holder_;
  std::filesystem::path dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tavix::testing

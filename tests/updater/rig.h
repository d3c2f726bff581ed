// An updater on a temporary config folder with a real task runtime, its
// pushes recorded, talking to the product server fixture with the real curl.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/fileio.h"
#include "platform/runtime.h"
#include "records/codec.h"
#include "support/product_server.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

namespace tavix::updater::testing {

namespace fs = std::filesystem;

// Waits (bounded) for a condition; the tests never sleep a fixed time.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

// Uses the sha256sum program, so expected hashes do not come from the code under test. The result
// is "" when the program cannot be started or gives fewer than 64 characters.
inline std::string sha256_of(const std::string& bytes) {
  tavix::testing::TempDir d;
  auto f = d / "x";
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // sha256sum reads it.
  std::ofstream(f, std::ios::binary) << bytes;
  std::string cmd = "sha256sum '" + f.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  if (p) {
    if (std::fread(buf, 1, 64, p) != 64) buf[0] = 0;
    ::pclose(p);
  }
  return buf;
}

// Members are destroyed in reverse order: the updater first, then the runtime, then the recorded
// pushes and their mutex. Keep this order when adding members, since jobs may still push until the
// runtime has joined them.
struct Rig {
  tavix::testing::TempDir dir;
  tavix::testing::ProductServer server;
  std::mutex mu;
  std::vector<UpdateStatus> pushes;
  std::vector<int> exits;
  std::string server_pref;
  // Goes before what its jobs' pushes write into: joins them first.
  platform::TaskRuntime runtime;
  std::unique_ptr<Updater> up;

  explicit Rig(bool tls = false, std::function<void(UpdaterDeps&)> adjust = {}) : server(tls) {
    if (tls) server.trust_ca();
    server_pref = server.url();
    UpdaterDeps d;
    d.config = config();
    d.current = "0.3.7";
    // The .invalid domain is reserved and never resolves, so a fallback to the product site cannot
    // reach a real server.
    d.product_site = "https://product.invalid";
    // The preference is read when the updater asks for it, so a test can change server_pref after
    // construction.
    d.server_url = [this] { return server_pref; };
    d.english = [] { return false; };
    d.push = [this](std::string json) {
      // Parsed before the lock is taken. A push that cannot be read as UpdateStatus is not
      // recorded, so it would show up as a missing push.
      auto st = read_json_text<UpdateStatus>(json);
      std::lock_guard lk(mu);
      if (st.ok()) pushes.push_back(*st);
    };
    d.request_exit = [this](int code) {
      std::lock_guard lk(mu);
      exits.push_back(code);
    };
    d.runtime = &runtime;
    d.wall_ms = [] { return std::uint64_t{1700000000123}; };
    d.poll = std::chrono::milliseconds(50);
    // Runs after all the defaults and before the updater is built, so a test can override any of
    // them.
    if (adjust) adjust(d);
    up = std::make_unique<Updater>(std::move(d));
  }
  ~Rig() {
    // Stops the updater while all members are still alive. The environment is shared by the whole
    // process, so the CA setting is then cleared for the next test.
    if (up) up->stop();
    ::unsetenv("CURL_CA_BUNDLE");
  }

  fs::path config() const { return dir.path() / "config"; }
  fs::path updates() const { return config() / "updates"; }
  fs::path json_file() const { return config() / "update.json"; }

  std::vector<UpdateStatus> seen() {
    std::lock_guard lk(mu);
    return pushes;
  }
  std::size_t push_count() {
    std::lock_guard lk(mu);
    return pushes.size();
  }

  // The server's answer to the update request.
  void answer(nlohmann::json body) { server.route("GET /api/update", {{"body", body.dump()}}); }
  void offer(const std::string& version, const std::string& url, std::uint64_t size, const std::string& sha) {
    answer({{"update", {{"version", version}, {"notes", "n"}, {"url", url}, {"size", size}, {"sha256", sha}}},
            {"latest", version}});
  }
  // A file of the fixture.
  std::string serve_file(const std::string& path, const std::string& bytes, nlohmann::json extra = {}) {
    // The body goes as base64 because a JSON string cannot carry arbitrary bytes, such as those of
    // a binary installer.
    nlohmann::json r = {{"body_b64", b64(bytes)}, {"type", "application/octet-stream"}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    server.route("GET " + path, r);
    return server.url() + path;
  }

  // The job's end: its last push (made after update.json was written)
  // says it is over.
  bool ended(bool UpdateStatus::*flag) {
    std::lock_guard lk(mu);
    return !pushes.empty() && !(pushes.back().*flag);
  }
  void wait_check() {
    // Both conditions are needed: the snapshot can show the end before the last push has arrived.
    // On a timeout the assertion leaves only this function, and the calling test goes on.
    ASSERT_TRUE(eventually([&] { return !up->snapshot().checking && ended(&UpdateStatus::checking); }));
  }
  void wait_download() {
    ASSERT_TRUE(eventually([&] { return !up->snapshot().downloading && ended(&UpdateStatus::downloading); },
                           std::chrono::seconds(60)));
  }
  // One check, to its end.
  void check() {
    up->start_update_check();
    wait_check();
  }
  // One download, to its end.
  void download() {
    up->start_installer_download();
    wait_download();
  }

  static std::string b64(const std::string& bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      // The casts keep bytes above 7F from being sign-extended into the other two. For 61 B0 62, v
      // is 61B062, which splits into 24, 27, 1 and 34 and gives "YbBi".
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      out += t[v >> 18];
      out += t[(v >> 12) & 63];
      out += t[(v >> 6) & 63];
      out += t[v & 63];
    }
    // One byte left over gives two characters and "==", so "a" becomes "YQ=="; two bytes give
    // three characters and "=", so "ab" becomes "YWI=".
    if (i + 1 == bytes.size()) {
      unsigned v = (unsigned char)bytes[i] << 16;
      out += t[v >> 18];
      out += t[(v >> 12) & 63];
      out += "==";
    } else if (i + 2 == bytes.size()) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
      out += t[v >> 18];
      out += t[(v >> 12) & 63];
      out += t[(v >> 6) & 63];
      out += '=';
    }
    return out;
  }
};

// A small installer: a shell script that writes `marker`.
inline std::string script_installer(const fs::path& marker) {
  // The path stands in single quotes for the shell, so it may hold blanks but no single quote.
  return "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
}

}  // namespace tavix::updater::testing

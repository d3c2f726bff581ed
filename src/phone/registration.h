// The LAN address registration: while phone access is on, the configured
// server is told where the phone server can be reached (the pairing
// address, the port, the computer's name), filed under the SHA-256 of the
// pairing token, so the server learns the address without the token. Each
// listener start begins one loop for that listener's lifetime: it posts when
// the address or the server changed and refreshes every five minutes; the
// listener's stop ends it.
//
// Threads: started() and stopped() are the phone server's listener hooks,
// called under its lock from whichever thread starts or stops it; they only
// start a thread or ask one to stop, never wait. Each loop is a
// platform::LoopThread of its own that reads the preferences and the network
// itself and blocks only itself on curl. stop() (the program's exit) asks
// every loop to stop and joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/run_captured.h"
#include "platform/loop_thread.h"

namespace tavix::phone {

// The wait between passes, its slices, and the refresh of an unchanged pair.
inline constexpr std::chrono::seconds kRegistrationPass{30};
inline constexpr std::chrono::milliseconds kRegistrationSlice{500};
inline constexpr std::chrono::seconds kRegistrationRefresh{300};

// What one pass reads afresh.
struct RegistrationInputs {
  bool enabled = false;    // phoneEnabled
  std::string server_url;  // serverUrl as stored
  std::string host;        // the pairing address
};

// curl with its arguments, the body on its standard input.
using PostRunner = std::function<ChildRun(const std::vector<std::string>& args, std::string_view body)>;

struct RegistrationDeps {
  std::string version;
  // The product site: a stored serverUrl that is the built-in site follows
  // it (a test's stand-in).
  std::string product_site;
  std::function<RegistrationInputs()> read;
  std::function<std::string()> computer_name;
  Clock* clock = nullptr;  // null: the real clock
  PostRunner run;          // null: the real curl
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The server a pass posts to: trimmed, every trailing "/" removed ("" when
// nothing is left: no request).
std::string registration_server(std::string_view server_url, std::string_view product_site);

// {"host":…,"key":…,"name":…,"port":…,"version":…}, compact, in that order.
std::string registration_body(std::string_view host, std::string_view key, std::string_view name,
                              std::uint16_t port, std::string_view version);

// The exact arguments of the POST to "{server}/api/device/address".
std::vector<std::string> registration_args(std::string_view server);

// One request: nothing, or the error text ("无法运行 curl：{e}",
// "无法写入请求：{e}", "请求失败（curl {code}）{note}").
Status phone_register_address(const PostRunner& run, std::string_view server, std::string_view key,
                              std::string_view host, std::uint16_t port, std::string_view name,
                              std::string_view version);

class Registration {
 public:
  explicit Registration(RegistrationDeps deps);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  // A listener started on `port` with `token`: the loop that registers it.
  void started(std::uint16_t port, std::string token);
  // The listener stopped: its loop ends within a slice.
  void stopped();
  // Every loop asked to stop and joined (the program's exit).
  void stop();
  // Whether a loop still runs.
  bool active();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::mutex mu_;  // guards loops_
  std::vector<std::unique_ptr<platform::LoopThread>> loops_;  // the last one is the listener's
};

}  // namespace tavix::phone

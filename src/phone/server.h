// The phone server's listener: while `phoneEnabled` is on, an HTTP server on
// 0.0.0.0 (the shared HTTP layer: its loop threads, connection caps and
// deadlines, the Host check on, 20 s for a request to arrive and for each
// read and write) that hands every request to the phone router (router.h)
// with the token it was started with. The port is the wanted one, or one of
// 38890..38899 (the remembered one first), then the remembered one, and at
// last one the system picks; phone.json keeps the token and the port last
// bound (phone_json.h). The lifecycle is the shared listener's
// (http/listener.h).
//
// Threads: start(), stop(), reset_pairing(), close() and stop_at_exit() may
// be called from any thread (the main thread, an agent API request saving
// the preferences), also from a request of this server. The listener's lock
// is held across the whole of each, phone.json included, so starts that
// overlap never leave two listeners and a reset is never interleaved with a
// start. A start while a listener runs changes nothing: port and token
// stay. A stop ends accepting at once and waits for nothing; answers
// already running finish with the token they started with. At exit the
// listeners are given at most kExitWait for their answers, then cut. The
// hooks (hooks.h) run with the lock held, except shut_clients, which runs
// after it is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/token.h"
#include "core/result.h"
#include "http/listener.h"
#include "kernel/commands.h"
#include "phone/hooks.h"
#include "phone/router.h"
#include "phone/services.h"

namespace tavix::phone {

inline constexpr std::uint16_t kFirstAutoPort = 38890;
inline constexpr std::uint16_t kLastAutoPort = 38899;
// A silent or slow phone is given this long for its request and each write.
inline constexpr std::chrono::seconds kIoDeadline{20};
inline constexpr std::chrono::seconds kExitWait{2};

// The ports a start tries, in order, for the wanted port `wanted` (0 and
// 38890 mean automatic) and the remembered one; the system's pick (0) is
// not in the list.
std::vector<std::uint16_t> port_candidates(std::uint16_t wanted, std::uint16_t remembered);

// The port a page asks for as text: white space trimmed; "" is 0
// (automatic); else an unsigned decimal of at most 65535 with at most one
// leading "+", and not 1..1023. The error is the text the page shows.
Result<std::uint16_t> parse_phone_port(std::string_view text);

using Listen = http::Listen;

struct PhoneServerOptions {
  Listen listen;                                // empty: http::HttpServer::start (tests refuse binds)
  std::function<std::uint64_t()> unix_seconds;  // empty: the system clock
  agent::TokenBytes random;                     // empty: the system's random source
};

class PhoneServer {
 public:
  explicit PhoneServer(PhoneServerOptions options = {});
  ~PhoneServer();  // stop_at_exit()
  PhoneServer(const PhoneServer&) = delete;
  PhoneServer& operator=(const PhoneServer&) = delete;

  // Filled while the modules install, before any start.
  PhoneServices& services() { return shared_->services; }
  PhoneHooks& hooks() { return shared_->hooks; }

  // Makes the listener match the stored preferences: off runs stop(); on
  // starts one unless one runs. Failures are logged ("[phone] …").
  void start(const kernel::AppHandle& app);
  // Ends accepting if a listener runs (the registration is told), then
  // shuts the connected phones' sockets. Answers being written finish.
  void stop();
  // A new token: phone.json is written first ({new token, port 0, pairedAt
  // now}); when that write fails, its error is returned and the listener
  // and the token stay as they were. Else the listener is stopped and
  // started again (with phone access off it stays stopped).
  Status reset_pairing(const kernel::AppHandle& app);
  // The exit request: stop(), and later starts do nothing.
  void close();
  // The exit: close(), then at most kExitWait (from the first close) for
  // the answers of every listener this object started.
  void stop_at_exit();

  // The bound port; 0 while no listener runs.
  std::uint16_t port() const { return listener_.port(); }

 private:
  void start_locked(http::Listener::Locked& l, const kernel::AppHandle& app);
  void stop_locked(http::Listener::Locked& l);
  void shut_clients();

  PhoneServerOptions opts_;
  std::shared_ptr<PhoneShared> shared_;  // the handlers keep it alive past this object
  http::Listener listener_;
};

}  // namespace tavix::phone

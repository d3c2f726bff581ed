// The media web app's server: while `mediaWebEnabled` is on and a password
// is stored, an HTTP server on 0.0.0.0 (the shared HTTP layer, its Host
// check on) at `mediaWebPort` (38910 when 0) or one of the next nine ports,
// else a port the system picks. sync() brings it in line with the
// preferences and the stored record; the session store lives here. The
// lifecycle is the shared listener's (http/listener.h).
//
// Threads: sync(), stop(), close(), stop_at_exit() and the readers are safe
// from any thread. The listener's lock is held across a whole sync or stop,
// so overlapping syncs (a save on the main thread, a password set from a
// worker) run one after the other and never leave two listeners; it is held
// only for binds, never for a request (the files are read before it is
// taken). Stopping ends accepting at once and does not wait: a login being
// derived or a file being sent finishes on its own, with the record its
// server started with. At exit the servers are given at most kExitWait for
// their answers, then cut.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "http/listener.h"
#include "http/network_facts.h"
#include "kernel/commands.h"
#include "mediaweb/auth.h"
#include "mediaweb/router.h"
#include "mediaweb/sessions.h"
#include "mediaweb/throttle.h"

namespace tavix::mediaweb {

inline constexpr std::uint16_t kDefaultPort = 38910;
inline constexpr int kPortsTried = 10;
// A client that sends nothing, or reads nothing, is given this long.
inline constexpr std::chrono::seconds kIoDeadline{20};
inline constexpr std::chrono::seconds kExitWait{2};

struct MediaWebOptions {
  std::function<std::uint64_t()> unix_seconds;  // empty: the system clock
  Clock* clock = nullptr;                       // the login's pauses; nullptr: the real one
  http::NetworkFacts* net = nullptr;            // nullptr: the system's
  // Binds and starts a listener; empty: http::HttpServer::start.
  http::Listen listen;
  ThumbnailFn thumbnail;
  ListFn list;
  // Runs at the start of every sync with the configured roots' key (the
  // library drops a listing cache made for other roots).
  std::function<void(const kernel::AppHandle&)> roots_changed;
};

class MediaWebServer {
 public:
  explicit MediaWebServer(MediaWebOptions options = {});
  ~MediaWebServer();  // stop_at_exit()
  MediaWebServer(const MediaWebServer&) = delete;
  MediaWebServer& operator=(const MediaWebServer&) = delete;

  // Set before any sync, while the modules install.
  MediaWebOptions& options() { return opts_; }

  // Keeps a server whose port setting and record are unchanged (its
  // sessions survive), else stops it and forgets all sessions, and starts
  // one when wanted. A failed start records the last error and logs it.
  void sync(const kernel::AppHandle& app);
  // Ends accepting at once if a server runs and forgets every session.
  void stop();
  // The exit request: stop(), and later syncs do nothing.
  void close();
  // The exit: close(), then at most kExitWait (from the first close) for
  // the answers of every server this object started.
  void stop_at_exit();

  struct State {
    bool running = false;
    std::uint16_t port = 0;
  };
  State state() const;
  std::string last_error() const;
  // "http://{ip}:{port}/" with the default route's address (127.0.0.1 when
  // there is none) while running; "" otherwise.
  std::string url() const;

  SessionStore& sessions() { return shared_->sessions; }
  LoginThrottle& throttle() { return shared_->throttle; }
  std::string mediaweb_path(const kernel::AppHandle& app) const;

 private:
  void stop_locked(http::Listener::Locked& l);

  MediaWebOptions opts_;
  // Shared with the handlers, which may outlive this object at exit (a
  // login still waiting out its pause).
  struct Shared {
    explicit Shared(std::function<std::uint64_t()> unix_seconds) : sessions(std::move(unix_seconds)) {}
    SessionStore sessions;
    LoginThrottle throttle;
  };
  std::shared_ptr<Shared> shared_;

  // Its settings: the port setting, the session store's generation and the
  // record's credential key the running server started with.
  http::Listener listener_;

  mutable std::mutex error_mu_;
  std::string error_;
};

// The media_web_status answer: {enabled, running, port, url, hasPassword,
// rootCount, total, truncated, error} in this order, as compact JSON text.
// `counts` gives {rootCount, total, truncated} from the library.
struct LibraryCounts {
  std::uint64_t root_count = 0;
  std::uint64_t total = 0;
  bool truncated = false;
};
std::string media_web_status(MediaWebServer& s, const kernel::AppHandle& app, const LibraryCounts& counts);

}  // namespace tavix::mediaweb

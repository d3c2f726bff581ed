// The boundary between the toolkit side (platform/gtk, main.cpp) and the
// program: the toolkit side builds a Shell, hands it to an Application, and
// forwards page calls, scheme requests and run events to it.
//
// Threads: invoke(), setup(), on_exit_requested() and on_window_event() run
// on the main thread.
// serve_scheme() may be called on the main thread; it moves the work to the
// blocking pool. A responder may be called from any thread, exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/secure.h"
#include "platform/shell.h"

namespace tavix::app {

// One page command as the bridge delivers it.
struct CommandCall {
  std::string name;
  std::string payload;          // JSON text of the argument object (raw body when is_bytes)
  bool is_bytes = false;
  std::string window_label;     // the calling window; empty when the caller is not a whole window
  // Answers the page once: ok=true resolves with `json` (compact JSON text),
  // ok=false rejects with `json` (a JSON string holding the error text).
  std::function<void(bool ok, std::string json)> respond;
  // Resolves the page with compact JSON text that holds a secret (a vault
  // entry): the shell keeps it, and the script it builds from it, in wiping
  // memory until sent. Unset: such answers go through `respond` as a copy.
  std::function<void(SecretString json)> respond_secret;
};

// One request for a tavixfile: or tavixthumb: address.
struct SchemeRequest {
  std::string scheme;                                        // "tavixfile" or "tavixthumb"
  std::string uri;                                           // the whole address
  std::string method = "GET";
  std::string window_label;                                  // label of the requesting window
  std::vector<std::pair<std::string, std::string>> headers;  // request headers (Range, …)
};

struct SchemeResponse {
  int status = 200;
  std::string reason;                                        // "OK", "Not Found", …
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type, Content-Range, …
  std::string body;
};

using SchemeResponder = std::function<void(SchemeResponse)>;

class Application {
 public:
  virtual ~Application() = default;

  // Routes a page command; false when no command has that name (the bridge
  // then rejects the call with "Command {name} not found").
  virtual bool invoke(CommandCall call) = 0;

  // The setup hook, called once after the dock window exists. An error ends
  // start-up with exit code 101.
  virtual Status setup() = 0;

  // The run-event handler for the exit request: stops the features in order.
  virtual void on_exit_requested() = 0;

  // Answers a custom-scheme request on the blocking pool, exactly once.
  virtual void serve_scheme(SchemeRequest req, SchemeResponder respond) = 0;

  // The one listener for the events of every window of the program.
  virtual void on_window_event(const platform::WindowEvent&) {}
};

// Builds the program's application on the given shell (which must outlive it).
std::unique_ptr<Application> make_application(platform::Shell& shell);

}  // namespace tavix::app

// What crosses between the toolkit side (platform/gtk, main.cpp) and the
// program: page calls, custom-scheme requests and their answers, and the one
// client interface the shell hands them to.
//
// Threads: the shell calls every ShellClient method on the main thread.
// serve_scheme() moves its work off the main thread itself. A responder and a
// call's respond function may be called from any thread, exactly once.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/secure.h"
#include "platform/shell.h"

namespace tavix::platform {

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

// The program as the shell sees it.
class ShellClient {
 public:
  virtual ~ShellClient() = default;

  // Routes a page command; false when no command has that name (the bridge
  // then rejects the call with "Command {name} not found").
  virtual bool invoke(CommandCall call) = 0;

  // Answers a custom-scheme request exactly once, off the main thread.
  virtual void serve_scheme(SchemeRequest req, SchemeResponder respond) = 0;

  // The event loop was asked to end: stop the features in order.
  virtual void on_exit_requested() = 0;

  // The one listener for the events of every window of the program.
  virtual void on_window_event(const WindowEvent&) {}
};

}  // namespace tavix::platform

// The line protocol between the program and an indicator host: one compact
// JSON object per line each way, keys in ascending order from our side.
// Reading a host's output turns each line into at most one event; an event
// becomes an outcome for the run, and the host's own requests (opening a
// window, HTTP) are answered or started on the way.
//
// Threads: plain functions; the ports of a Dispatch are called on the
// caller's thread and must not wait.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runs/indicator_host.h"

namespace tavix::indicators {

using nlohmann::json;

// One frame: compact JSON (keys ascending, invalid UTF-8 replaced) and a line feed.
std::string frame_line(const json& value);

// Appends `more` to `carry`, cuts every line that ended with a line feed off
// its front (carriage returns at a line's end removed, empty lines dropped)
// and leaves the unfinished rest in `carry`.
std::vector<std::string> take_complete_lines(std::string& carry, std::string_view more);

struct HostEvent {
  enum class Kind { Line, Log, Ready, Indicator, Fatal, Request, Reply } kind = Kind::Line;
  std::string text;  // Line: the line; Log: the message; Fatal, Reply: the error
  std::optional<std::string> color, dot_text;
  std::optional<bool> blink;
  std::string id, op;  // Request: its id and operation; Reply: the answered operation
  json args;           // Request
  bool ok = false;     // Reply
};

// Requests sent and not yet answered: id -> operation.
using Pending = std::map<std::string, std::string, std::less<>>;

// One standard-output line as an event (a Reply takes its id out of pending).
std::optional<HostEvent> read_stdout_line(const std::string& line, Pending& pending);
// The event of a host that exited: no code when a signal ended it.
HostEvent exit_event(std::optional<int> code);

// Where the host's requests go.
struct Dispatch {
  std::string source;                                        // the item id, "" for a test run
  std::function<void(json frame)> write;                    // to the host; never waits
  std::function<void(std::string url, std::string name)> open;
  std::function<void(std::string id, json args)> http_get;  // starts a worker
  std::function<void(std::string id, json args)> http_stream;
};

std::optional<runs::HostOutcome> dispatch(const Dispatch& d, HostEvent e);

}  // namespace tavix::indicators

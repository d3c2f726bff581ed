// The run table's view of an indicator host: a child that runs the item's
// script, read on every supervisor pass and told to load, tick, click and
// stop. The host itself (node, its frames and requests) lives above the run
// table and is handed in through RunEnv::spawn_host.
//
// Threads: a host belongs to its run record and is used under the run
// table's lock, except stop(), which waits and is called with no lock held.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::runs {

// What one host event means for the run.
struct HostOutcome {
  enum class Kind { Loaded, LoadFailed, Log, Indicator, Error } kind = Kind::Log;
  std::string text;  // Log, LoadFailed, Error
  std::optional<std::string> color;
  std::optional<bool> blink;
  std::optional<std::string> dot_text;
};

class IndicatorHost {
 public:
  virtual ~IndicatorHost() = default;
  // What the host wrote since the last call, its requests already served,
  // as outcomes in order. Never waits for the child. `source` names the
  // item in the log lines of the requests.
  virtual std::vector<HostOutcome> pump(const std::string& source) = 0;
  // The child has exited (seen by pump) or stop() ran.
  virtual bool stopped() const = 0;
  // Queues a request ("load" carries the script); never waits.
  virtual void send(std::string_view op, const std::string& script = {}) = 0;
  // Asks the host to stop, pauses, then ends its process group. Waits.
  virtual void stop() = 0;
};

// Starts a host for an item's name and working folder, or the error text.
using SpawnHost =
    std::function<Result<std::unique_ptr<IndicatorHost>>(const std::string& name, const std::string& cwd)>;

}  // namespace tavix::runs

// What the agent API's handlers reach beyond the item store and the
// preferences: the item runtime, the opening of items and the icon refresh,
// as the program wires them (the same services the pages use), and the
// program's version text.
//
// Threads: every function is called from the server's threads or from a job
// on the blocking pool, and must be safe from any thread. start, restart and
// open block (they run only in blocking jobs).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "records/status.h"

namespace tavix::store {
class ItemStore;
}
namespace tavix::kernel {
struct AppHandle;
}

namespace tavix::agent {

struct AgentServices {
  store::ItemStore* store = nullptr;
  std::string version;  // the program's version text
  std::function<RunStateMap()> run_states;
  std::function<std::optional<RunState>(std::string_view id)> run_state;
  std::function<std::vector<std::string>(std::string_view id)> run_log;
  std::function<Status(std::string_view id)> start;    // blocking
  std::function<Status(std::string_view id)> restart;  // blocking
  std::function<void(std::string_view id)> stop;       // blocking
  std::function<Status(std::string_view id)> click;    // "指示器未运行" when no host runs
  std::function<Status(const std::string& id)> open;   // blocking: as a click on the tile
  std::function<void(std::vector<std::string> urls)> icon_refresh;  // returns at once
  // The extension market (empty until the market installs): its state as a
  // JSON value, a fetch started in the background, an install by the agent.
  std::function<nlohmann::json(const kernel::AppHandle&)> market_state;
  std::function<void(const kernel::AppHandle&)> market_fetch;
  std::function<Result<std::string>(const kernel::AppHandle&, std::string_view slug)> market_install;
};

}  // namespace tavix::agent

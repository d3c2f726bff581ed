// The item runs in the program: the run table on real processes (with the
// store's items, the dock page's __states push and the icon refresh), and
// the page commands start_item, restart_item, stop_item, get_item_log and
// list_item_states with the run's start and exit steps and store listeners.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "records/menu.h"
#include "kernel/wiring.h"
#include "runs/runs.h"

namespace tavix {
class AppState;
}
namespace tavix::platform {
class Shell;
class TaskRuntime;
}  // namespace tavix::platform
namespace tavix::store {
class ConfirmedRuns;
class ItemStore;
}

namespace tavix::runs {

struct ProgramRunParts {
  store::ItemStore* store = nullptr;
  AppState* state = nullptr;
  platform::Shell* shell = nullptr;        // nullptr: states go nowhere
  platform::TaskRuntime* runtime = nullptr;
  Clock* clock = nullptr;
  std::filesystem::path config_dir;
  std::string path_var;  // the program's PATH
  std::function<void(std::vector<std::string>)> icon_refresh;
  SpawnHost spawn_host;  // indicator hosts; empty: none start
  std::function<void()> hosts_ended;
  // What the user agreed to run here; nullptr: every run counts as confirmed.
  store::ConfirmedRuns* confirmed = nullptr;
  // Shows the confirmation rows (the dock menu); returns at once. May be empty.
  std::function<void(std::vector<MenuEntry>)> show_confirmation;
};

// The run table on POSIX processes: programs, git, ssh and curl from the
// absolute entries of path_var.
std::unique_ptr<Runs> make_program_runs(ProgramRunParts parts);

// The curl probe: any HTTP status (a number above 0) answers.
bool probe_with_curl(const std::string& curl, std::string_view url);
// git with the given arguments: its output, or the error text the start shows.
Result<std::string> git_with(const std::string& git, const Argv& args);

// start_item's "confirm" (the hash a confirmation window showed) records the
// item's fields as confirmed in `confirmed` before the start, when they are
// still the ones shown.
void install(kernel::Wiring& w, Runs& runs, store::ConfirmedRuns* confirmed = nullptr);

}  // namespace tavix::runs

// The indicator hosts in the program: the host service on real processes
// (node found from the environment the program gives, the host script and the dictionary
// compiled in, windows opened as tasks of the runtime), and the page
// commands node_status, click_indicator and test_indicator.
#pragma once

#include <filesystem>
#include <memory>

#include "core/ui_state.h"
#include "indicators/host.h"
#include "kernel/wiring.h"

namespace tavix::platform {
class TaskRuntime;
}
namespace tavix::runs {
class Runs;
}
namespace tavix::sites {
class SiteWindows;
}

namespace tavix::indicators {

struct ProgramHostParts {
  std::filesystem::path config_dir;
  platform::TaskRuntime* runtime = nullptr;
  sites::SiteWindows* sites = nullptr;
  Clock* clock = nullptr;
  EnvLookup env;                     // the program's environment (node's search)
  std::filesystem::path temp_parent; // where the requests' private folder is made
  const UiState* ui = nullptr;       // the program's language, which the hosts speak
};

std::unique_ptr<HostService> make_program_hosts(ProgramHostParts parts);

void install(kernel::Wiring& w, HostService& hosts, runs::Runs& runs);

}  // namespace tavix::indicators

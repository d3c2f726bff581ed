// The skills in the program: agent_status (the agent tab's whole state: the
// API switch and port, the agents found and their skill folders) and the
// install and uninstall commands.
//
// Threads: installed once on the main thread before any page call.
// agent_status runs on the main thread, the two others on the worker pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/wiring.h"
#include "skill/agents.h"

namespace tavix::agent {
class AgentServer;
}

namespace tavix::skill {

struct SkillDeps {
  SkillEnv env;
  const agent::AgentServer* server = nullptr;
  std::string version;                    // the program's version text
  std::function<std::uint64_t()> now_ms;  // empty: the system clock
};

void install(kernel::Wiring& w, SkillDeps deps);

}  // namespace tavix::skill

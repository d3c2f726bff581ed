// The agent API in the program: its start (agent_server_start), its exit
// steps (agent_server_stop ends accepting and deletes agent.json;
// join_agent_server waits for the answers still running, boundedly), its
// preference step (every save makes the server match `agentEnabled`) and
// the page command set_agent_enabled.
//
// Threads: installed once on the main thread before any page call.
#pragma once

#include "agent/server.h"
#include "kernel/wiring.h"

namespace tavix::agent {

void install(kernel::Wiring& w, AgentServer& server);

}  // namespace tavix::agent

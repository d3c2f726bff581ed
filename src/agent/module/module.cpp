/*
 * Ties the agent server to the program's start, exit, preference and command hooks. Startup and
 * the preference step both call start, and set_agent_enabled only saves the flag, leaving the
 * save's own steps to act on it.
 */
#include "agent/module/module.h"

#include <nlohmann/json.hpp>

#include "prefs/apply.h"

namespace tavix::agent {

// The hooks keep a bare pointer to server, so it must outlive them, the exit steps included.
void install(kernel::Wiring& w, AgentServer& server) {
  AgentServer* s = &server;
  w.starts.add("agent_server_start", [s](const kernel::AppHandle& app) -> Status {
    s->start(app);
    return {};
  });
  w.exit.add("agent_server_stop", [s](Clock&) { s->close(); });
  w.exit.add("join_agent_server", [s](Clock&) { s->stop_at_exit(); });
  w.apply.set(kernel::ApplyStep::AgentServer, [s](const kernel::ApplyContext& c) { s->start(c.app); });
  w.commands.add(kernel::sync_command(
      "set_agent_enabled", {kernel::app_param(), kernel::arg("on", kernel::ArgType::Bool)},
      [](const kernel::CallContext& c, const kernel::Args& a) -> Result<nlohmann::json> {
        bool on = a.at<bool>("on");
        // The save runs the start, and through it the stop when off.
        return kernel::null_or(
            prefs::save_prefs_with(c.app, [on](AppPrefs& p) { p.agentEnabled = on; }, kernel::steps_of(c.app)));
      }));
}

}  // namespace tavix::agent

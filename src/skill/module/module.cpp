/*
 * Registers three page commands that share one immutable set of dependencies. agent_status gathers
 * the API switch, port, found agents and discovery path anew on each call; the other two pass the
 * page's agentId to the install or uninstall function and return its text or its error.
 */
#include "skill/module/module.h"

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/server.h"
#include "prefs/prefs_file.h"
#include "skill/install.h"

namespace tavix::skill {

using namespace tavix::kernel;

namespace {

std::uint64_t system_ms() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge time, so
  // it becomes 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

void install(kernel::Wiring& w, SkillDeps deps) {
  // The handlers share ownership of this const copy, so it lives as long as they do. The server in
  // it is a bare pointer and has to outlive them by itself.
  auto d = std::make_shared<const SkillDeps>(std::move(deps));
  w.commands.add(sync_command("agent_status", {app_param()}, [d](const CallContext& c, const Args&) -> Result<nlohmann::json> {
    bool enabled = prefs::load_prefs(config_dir_of(c.app)).agentEnabled;
    // With no server the page gets port 0 and an empty path, not an error.
    unsigned port = d->server ? d->server->port() : 0;
    std::string dir = d->server ? d->server->discovery_path().string() : std::string();
    return json_text(agent_status_json(enabled, port, detect_agents(d->env), d->version, dir));
  }));
  w.commands.add(async_command("install_skill", {arg("agentId", ArgType::Text)},
                               [d](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                 InstallFacts facts{d->version, d->now_ms ? d->now_ms() : system_ms()};
                                 TAVIX_ASSIGN_OR_RETURN(text, install_skill_into(d->env, a.at<std::string>("agentId"), facts));
                                 return nlohmann::json(text);
                               }));
  w.commands.add(async_command("uninstall_skill", {arg("agentId", ArgType::Text)},
                               [d](const CallContext&, const Args& a) -> Result<nlohmann::json> {
                                 TAVIX_ASSIGN_OR_RETURN(text, uninstall_skill_from(d->env, a.at<std::string>("agentId")));
                                 return nlohmann::json(text);
                               }));
}

}  // namespace tavix::skill

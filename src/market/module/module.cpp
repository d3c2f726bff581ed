/*
 * Connects one Market to the page commands and, when its services are given, to the agent API.
 * Both routes call the same object and so share its state; an install differs only in its actor,
 * User from a page and Agent from the API. The handlers keep a bare pointer, so the Market must
 * outlive them.
 */
#include "market/module/module.h"

#include <nlohmann/json.hpp>

#include "agent/services.h"

namespace tavix::market {

using namespace tavix::kernel;

void install(kernel::Wiring& w, Market& market, agent::AgentServices* api) {
  Market* m = &market;
  w.commands.add(sync_command("fetch_market", {app_param()}, [m](const CallContext& c, const Args&) -> Result<nlohmann::json> {
    m->fetch_spawn(c.app);
    // Null says only that the call was taken; the fetch's outcome shows up later in get_market.
    return nlohmann::json(nullptr);
  }));
  w.commands.add(sync_command("get_market", {app_param()}, [m](const CallContext& c, const Args&) -> Result<nlohmann::json> {
    return json_text(market_resp_json(m->state(c.app)));
  }));
  w.commands.add(async_command("add_market_item", {app_param(), arg("slug", ArgType::Text)},
                               [m](const CallContext& c, const Args& a) -> Result<nlohmann::json> {
                                 TAVIX_ASSIGN_OR_RETURN(text, m->install(c.app, a.at<std::string>("slug"), Actor::User));
                                 return nlohmann::json(text);
                               }));
  if (!api) return;
  api->market_state = [m](const kernel::AppHandle& app) { return market_resp_value(m->state(app)); };
  api->market_fetch = [m](const kernel::AppHandle& app) { m->fetch_spawn(app); };
  api->market_install = [m](const kernel::AppHandle& app, std::string_view slug) {
    return m->install(app, slug, Actor::Agent);
  };
}

}  // namespace tavix::market

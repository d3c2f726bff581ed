// The market in the program: fetch_market, get_market and add_market_item,
// and the agent API's GET /market, POST /market/fetch and POST
// /market/install (through the API's services).
//
// Threads: installed once on the main thread before any page call and
// before the agent API starts.
#pragma once

#include "kernel/wiring.h"
#include "market/market.h"

namespace tavix::agent {
struct AgentServices;
}

namespace tavix::market {

void install(kernel::Wiring& w, Market& market, agent::AgentServices* api);

}  // namespace tavix::market

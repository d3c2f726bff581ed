// The extension market in the program: MARKET (the last good catalogue, the
// loading flag and the last failure, in memory for the life of the
// process), the fetch, the snapshot the pages and the agent API read, the
// push to the settings window, and the install of an entry as a dock item.
//
// Threads and locks:
// - `mu_` (MARKET) guards the four fields; it is held only to read or write
//   them, never during the fetch, the push or a call into the item store,
//   and never together with the items lock: the snapshot copies the items
//   first (deps.items takes and releases the items lock), then takes `mu_`.
// - At most one fetch runs: the test and the setting of `loading` happen
//   under one holding of `mu_`. The fetch is a job on the runtime's
//   blocking pool.
// - `install_mu_` serialises whole installs, so two installs of one slug
//   at the same moment add one item. The item store takes its own locks
//   under it (its rank comes before them).
// - Every public function is safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "history/history.h"
#include "kernel/commands.h"
#include "market/catalog.h"
#include "records/item.h"

namespace tavix::market {

// The one outbound GET: the body text, or the failure text.
using FetchText = std::function<Result<std::string>(const std::string& url)>;

// The eight item colours, as the item editor offers them.
inline constexpr std::string_view kPalette[8] = {"#58a6ff", "#3fb950", "#d29922", "#f47067",
                                                 "#a371f7", "#f778ba", "#39c5cf", "#8b949e"};
// A new item's colour: the slug's byte sum modulo 8.
std::string_view palette_colour(std::string_view slug);

// The dock items as the market reaches them (the program binds these to its
// item store; the market links no store of its own, and through it no site
// icons).
struct MarketDeps {
  std::string site;  // the product web site, no trailing "/"
  FetchText fetch;
  // A copy of the items in memory (the items lock taken and released inside).
  std::function<std::vector<Item>()> items;
  // The item store's save of one item with its actor: the saved id or the
  // store's refusal.
  std::function<Result<std::string>(Item item, Actor actor)> upsert;
};

class Market {
 public:
  explicit Market(MarketDeps deps);

  // fetch_market / POST /market/fetch: starts a fetch unless one runs; the
  // push shows the loading state at once. A running fetch absorbs the call
  // (no job, no push).
  void fetch_spawn(const kernel::AppHandle& app);
  // The fetch itself (the job's body): the catalogue or the failure text.
  Result<std::vector<MarketEntry>> fetch_catalog(bool english) const;
  // Stores a fetch's outcome and pushes.
  void store_result(const kernel::AppHandle& app, Result<std::vector<MarketEntry>> outcome);

  // The snapshot: `installed` from the dock items in memory (sorted, unique,
  // no empty values), then the four fields.
  MarketResp state(const kernel::AppHandle& app);
  // The snapshot to the settings window (its __market).
  void push(const kernel::AppHandle& app);

  // add_market_item / POST /market/install: the result or the failure text.
  Result<std::string> install(const kernel::AppHandle& app, std::string_view slug, Actor actor);

 private:
  MarketDeps deps_;
  std::mutex mu_;  // MARKET: nothing else is locked under it
  bool loading_ = false;
  bool loaded_ = false;
  std::string error_;
  std::vector<MarketEntry> entries_;
  RankedMutex install_mu_{LockRank::MarketInstall};
};

}  // namespace tavix::market

/*
 * Keeps the catalogue in memory, refreshes it from the site and installs an entry as a dock item.
 * fetch_spawn sets the loading flag and queues a job; the job passes the outcome of fetch_catalog
 * to store_result, which clears the flag, so a started fetch has to end there. Both push a fresh
 * snapshot from state after changing the fields. install looks only at the stored entries, so it
 * finds nothing until a fetch has succeeded.
 */
#include "market/market.h"

#include <algorithm>
#include <optional>

#include "core/log.h"
#include "i18n/i18n.h"
#include "platform/page_hooks.h"
#include "platform/runtime.h"
#include "text/trim.h"

namespace tavix::market {

std::string_view palette_colour(std::string_view slug) {
  unsigned sum = 0;
  // The cast keeps bytes above 127 from counting as negative where char is signed. "ab" sums to 97
  // + 98 = 195, and 195 % 8 = 3 picks "#f47067".
  for (char c : slug) sum += static_cast<unsigned char>(c);
  return kPalette[sum % 8];
}

Market::Market(MarketDeps deps) : deps_(std::move(deps)) {}

void Market::fetch_spawn(const kernel::AppHandle& app) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (loading_) return;
    loading_ = true;
    error_.clear();
  }
  // push reaches state, which locks mu_ again; std::mutex is not recursive, so the block above has
  // to end first.
  push(app);
  // The language is the program's as the fetch starts.
  bool english = app.ui && app.ui->english.load();
  // The job copies app but holds a bare this, so the Market must outlive it.
  bool queued = app.runtime && app.runtime->spawn_blocking([this, app, english] {
    store_result(app, fetch_catalog(english));
  });
  // No job will clear the flag, so it is cleared here; left set, it would turn away later fetches.
  if (!queued) store_result(app, Error{"程序正在退出"});
}

Result<std::vector<MarketEntry>> Market::fetch_catalog(bool english) const {
  std::string url = deps_.site + "/api/marketplace?lang=" + (english ? "en" : "zh");
  if (!deps_.fetch) return Error{"no fetch"};
  TAVIX_ASSIGN_OR_RETURN(body, deps_.fetch(url));
  auto entries = market_catalog_deserialize(body);
  if (!entries.ok()) return Error{tr_fmt("市场数据不是有效 JSON：{e}", {{"e", entries.error()}})};
  return std::move(entries).value();
}

void Market::store_result(const kernel::AppHandle& app, Result<std::vector<MarketEntry>> outcome) {
  if (!outcome.ok()) log_line("market", "fetch failed: " + outcome.error());
  {
    std::lock_guard<std::mutex> lock(mu_);
    loading_ = false;
    if (outcome.ok()) {
      entries_ = std::move(outcome).value();
      loaded_ = true;
      error_.clear();
    } else {
      // entries_ and loaded_ stay untouched, so the last good catalogue remains usable beside the
      // error text.
      error_ = outcome.error();
    }
  }
  push(app);
}

MarketResp Market::state(const kernel::AppHandle& app) {
  MarketResp r;
  if (deps_.items)
    for (const Item& it : deps_.items())
      if (!it.market.empty()) r.installed.push_back(it.market);
  // std::unique drops only neighbouring duplicates, hence the sort before it.
  std::sort(r.installed.begin(), r.installed.end());
  r.installed.erase(std::unique(r.installed.begin(), r.installed.end()), r.installed.end());
  std::lock_guard<std::mutex> lock(mu_);
  r.loading = loading_;
  r.loaded = loaded_;
  r.error = error_;
  r.entries = entries_;
  return r;
}

void Market::push(const kernel::AppHandle& app) {
  if (!app.shell) return;
  platform::push_page_hook(app.shell, platform::HookPush::Market, market_resp_json(state(app)));
}

Result<std::string> Market::install(const kernel::AppHandle& app, std::string_view slug, Actor actor) {
  std::lock_guard<RankedMutex> whole(install_mu_);
  std::optional<MarketEntry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& e : entries_)
      if (e.slug == slug) {
        // Copied, because a fetch may replace entries_ once mu_ is released.
        entry = e;
        break;
      }
  }
  if (!entry) return Error{tr("扩展市场里没有这条，先刷新一下")};
  if (text::trim(entry->entry).empty())
    return Error{tr_fmt("「{name}」没有运行命令，装上去也点不动", {{"name", entry->name}})};

  std::optional<Item> found;
  // An empty slug must not be searched for: it would match the first item whose market is empty
  // and overwrite that one.
  if (!entry->slug.empty() && deps_.items)
    for (const Item& it : deps_.items())
      if (it.market == entry->slug) {
        found = it;
        break;
      }

  Item item;
  if (found) {
    // An update starts from the saved item, so whatever is not set below, such as id, color and
    // size, is kept.
    item = *found;
  } else {
    item.color = std::string(palette_colour(entry->slug));
    item.size = "large";
    item.badgeColor = "#f47067";
  }
  item.name = entry->name;
  item.kind = "extension";
  item.repo = entry->repo;
  item.entry = entry->entry;
  item.port = port_of(entry->port);
  item.icon = entry->icon;
  item.market = entry->slug;

  if (!deps_.upsert) return Error{"no item store"};
  auto saved = deps_.upsert(std::move(item), actor);
  if (!saved.ok()) return Error{saved.error()};
  push(app);
  bool updated = found && !found->id.empty();
  return updated ? tr_fmt("已更新「{name}」", {{"name", entry->name}})
                 : tr_fmt("已添加到停靠栏：{name}", {{"name", entry->name}});
}

}  // namespace tavix::market

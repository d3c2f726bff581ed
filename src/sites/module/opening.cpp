/*
 * Decides what a click does by the item's kind and carries it out through the calls in OpenRoads,
 * so the logic touches neither windows nor services itself. open_item_by_id first tries
 * address_at_once; when that gives nothing, it claims the id in OpeningItems, starts the service,
 * waits for its address and opens the window. The claim covers the start and the wait, not the
 * window work.
 */
#include "sites/module/opening.h"

#include <algorithm>
#include <exception>

#include "i18n/i18n.h"
#include "records/prefs.h"

namespace tavix::sites {

void OpeningItems::Guard::release() {
  // A cleared owner marks a guard that was released or moved from, so the destructor after an
  // explicit release does nothing.
  if (!owner_) return;
  std::lock_guard lk(owner_->mu_);
  auto& ids = owner_->ids_;
  ids.erase(std::remove(ids.begin(), ids.end(), id_), ids.end());
  owner_ = nullptr;
}

std::optional<OpeningItems::Guard> OpeningItems::claim(const std::string& id) {
  std::lock_guard lk(mu_);
  // The search and the insertion share one lock; with two separate locks, two clicks could both
  // find the id absent and start the service twice.
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return std::nullopt;
  ids_.push_back(id);
  return std::optional<Guard>(std::in_place, this, id);
}

bool OpeningItems::holds(const std::string& id) const {
  std::lock_guard lk(mu_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

namespace {

// A step that throws counts as failed; the guard has left the list by then.
template <typename F>
auto step(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return Error{std::string("the task failed: ") + e.what()};
  } catch (...) {
    return Error{std::string("the task failed")};
  }
}

}  // namespace

std::optional<std::string> address_at_once(const OpenRoads& roads, const Item& item) {
  const std::string& kind = item.kind;
  if (kind == "indicator") return std::nullopt;
  // Any kind outside the three service kinds counts as a web site, including an unknown one.
  if (kind != "local" && kind != "remote" && kind != "extension") return item.url;
  return roads.service_url(item.id);
}

Result<std::string> open_item_by_id(const OpenRoads& roads, OpeningItems& opening, const std::string& id) {
  auto item = roads.find_item(id);
  if (!item) return Error{tr("图标不存在")};
  const std::string& kind = item->kind;
  if (kind == "indicator") {
    TAVIX_TRY(roads.click_indicator(id));
    return std::string();
  }
  if (auto url = address_at_once(roads, *item)) return roads.open_window(*url, *item);
  auto guard = opening.claim(id);
  if (!guard) return std::string();
  Status started = step([&] { return roads.start(id); });
  if (!started.ok()) return Error{started.error()};
  auto limit = kind == "extension" ? kExtensionWait : kServiceWait;
  Result<std::string> ready = step([&] { return roads.wait_ready(id, limit); });
  // Given up before the window opens, and also when the wait failed, so a new click can try again
  // straight away.
  guard->release();
  if (!ready.ok()) return Error{ready.error()};
  return roads.open_window(ready.value(), *item);
}

Result<std::string> doc_address(const std::string& kind, bool english) {
  static constexpr const char* kKinds[] = {"website", "local", "remote", "extension", "indicator"};
  if (std::find(std::begin(kKinds), std::end(kKinds), kind) == std::end(kKinds))
    return Error{tr_fmt("未知的文档页面：{kind}", {{"kind", kind}})};
  // For kind "local" in English, the part after the site's address is "/document/en/#/local".
  return std::string(kProductSiteUrl) + (english ? "/document/en/" : "/document/") + "#/" + kind;
}

}  // namespace tavix::sites

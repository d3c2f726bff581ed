// What a click on an item means: a web site opens in its window; a local,
// remote or extension item has its service started and waited for unless it
// is already up, then its address opens in the item's window; an indicator
// hands the press to its script. A second click while a service item is
// being started and waited for answers "" at once.
//
// Threads: open_item_by_id blocks (a start, a wait of up to 180 s) and runs
// on the blocking pool. OpeningItems is safe from any thread; its lock is
// held only to check-and-add and to remove.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/item.h"

namespace tavix::sites {

inline constexpr std::chrono::seconds kExtensionWait{180};
inline constexpr std::chrono::seconds kServiceWait{45};

// The item ids whose start-and-wait is under way.
class OpeningItems {
 public:
  // Leaves the list when it goes, whichever way the open ends.
  class Guard {
   public:
    Guard(OpeningItems* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    Guard(Guard&& o) noexcept : owner_(o.owner_), id_(std::move(o.id_)) { o.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }
    void release();

   private:
    OpeningItems* owner_;
    std::string id_;
  };
  // None when the id is already being opened.
  std::optional<Guard> claim(const std::string& id);
  bool holds(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ids_;
};

// The calls a click leads to.
struct OpenRoads {
  std::function<std::optional<Item>(const std::string& id)> find_item;
  // The item's site window on an address: its label or the error.
  std::function<Result<std::string>(const std::string& url, const Item& item)> open_window;
  // The same, answered on the main thread where the window work runs (see
  // SiteWindows::open_site_window_then).
  std::function<void(const std::string& url, const Item& item, std::function<void(Result<std::string>)> done)>
      open_window_then;
  std::function<std::optional<std::string>(const std::string& id)> service_url;
  std::function<Status(const std::string& id)> start;  // blocking
  std::function<Result<std::string>(const std::string& id, std::chrono::seconds limit)> wait_ready;  // blocking
  std::function<Status(const std::string& id)> click_indicator;
};

// The address an item's window opens on without waiting for anything: a web
// site's own, a service's while its run is up; none for an indicator and a
// service still to be started.
std::optional<std::string> address_at_once(const OpenRoads& roads, const Item& item);

// The window's label, "" (an indicator's click, or an open already under
// way), or the error text.
Result<std::string> open_item_by_id(const OpenRoads& roads, OpeningItems& opening, const std::string& id);

// The documentation page of an item kind, or "未知的文档页面：{kind}".
Result<std::string> doc_address(const std::string& kind, bool english);

}  // namespace tavix::sites

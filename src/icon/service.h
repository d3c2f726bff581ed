// The icon feature as the program runs it: the answers of the icon page
// commands (cached pictures, a site's declared icon, the editor's forced
// refresh, the phone variants) and the background refresh runs.
//
// Threads: every method is safe from any thread. The two memos have their
// own locks, each held for one look-up, insertion or removal only, never
// during file or network work and never together. A refresh run is a job
// on the runtime's blocking pool with up to four worker threads of its own;
// stop() makes running downloads end and runs skip their remaining sites,
// and the runtime's destruction joins the jobs. Announcements: the
// "icon-updated" event is emitted from the run's thread; the dock page's
// __applyIconUpdate call is posted to the main thread in update order.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "icon/fetch.h"
#include "icon/refresh.h"
#include "records/icons.h"
#include "records/item.h"

namespace tavix::platform {
class Shell;
class TaskRuntime;
}  // namespace tavix::platform

namespace tavix::icon {

// Base64 text of one phone variant at most this long (about 384 KiB).
inline constexpr std::size_t kMaxPhoneB64 = 524'288;

// One picture of a cached_icons answer. The data URL is shared with the
// service's memo: a cold answer does not copy 100 pictures to remember them.
struct IconAnswer {
  std::shared_ptr<const std::string> data;
  std::string hash;
  std::string src;
};
using IconAnswers = std::map<std::string, IconAnswer>;

// What the phone is told of a site's cached icon: the text that names it
// (the phone variant's file name when one is stored, else the icon's hash;
// it changes when the icon does) and its media type.
struct PhoneIconRef {
  std::string hash;
  std::string mime;
};
// An icon's bytes with their media type.
struct IconBytes {
  std::string bytes;
  std::string mime;
};

// The text the cached_icons row sends: the compact JSON of the IconDataMap
// the answers stand for, byte for byte.
std::string icon_answers_json(const IconAnswers& answers);

class IconService {
 public:
  struct Options {
    std::filesystem::path config;  // empty: unknown
    std::optional<std::filesystem::path> program_folder;
    platform::Shell* shell = nullptr;
    platform::TaskRuntime* runtime = nullptr;
    std::function<std::uint64_t()> now;  // wall clock, seconds; unset: the system clock
    std::shared_ptr<Net> net;            // unset: curl
    // The dock items (loaded on first use) and item id -> detected address.
    std::function<std::vector<Item>()> items;
    std::function<std::map<std::string, std::string>()> run_urls;
    // Tells connected phones that their site list changed.
    std::function<void()> phone_push_sites;
  };

  explicit IconService(Options opts);
  ~IconService();
  IconService(const IconService&) = delete;
  IconService& operator=(const IconService&) = delete;

  // The pictures of the texts' sites from the cache (and of local or data:
  // references themselves); texts without one are left out.
  IconAnswers cached_icon_answers(const std::vector<std::string>& urls);
  // The same answer as records.
  IconDataMap cached_icons(const std::vector<std::string>& urls);
  std::optional<std::string> site_icon(const std::string& url);
  // The phone's view of the cache: each address exactly as given that has
  // a cached icon (looked up under its normalised form), the phone variant
  // first. Addresses without one are absent.
  std::map<std::string, PhoneIconRef> icons_for_urls(const std::vector<std::string>& urls);
  // The bytes of the site's cached icon, the phone variant first; none when
  // there is no cached icon or its file cannot be read.
  std::optional<IconBytes> icon_bytes_for_url(const std::string& url);
  Result<IconRefreshResult> refresh_icon(const std::string& url);
  std::string icon_preview(const std::string& src) const;
  // How many variants were newly stored.
  std::uint64_t store_phone_icons(const std::vector<PhoneIconPush>& entries);

  // Starts a run for the texts; returns at once. False when there was
  // nothing to do or the run could not start.
  bool start_icon_refresh(const std::vector<std::string>& urls);
  // Ends running downloads and keeps runs from starting new sites.
  void stop();

  void announce(const IconUpdate& u) const;

 private:
  Options opts_;
  // Shared with the running jobs, which may outlive a call.
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::shared_ptr<Net> net_;

  RankedMutex data_memo_mu_{LockRank::IconDataMemo};
  std::map<std::string, std::shared_ptr<const std::string>> data_memo_;  // sha -> data URL
  RankedMutex site_memo_mu_{LockRank::SiteIconMemo};
  std::map<std::string, std::optional<std::string>> site_memo_;  // key -> icon address
  RankedMutex phone_mu_{LockRank::PhoneIcons};
};

}  // namespace tavix::icon

// Site windows: one window per site key, showing the remote site in a web
// view of the sites' own context. This object keeps the site table (label
// -> key, address, item, preset), the record of the last site window that
// lost the focus to the dock, and the per-window state each window was
// built with; it opens, re-shows, moves, resizes and minimises the windows,
// turns the pages' new-window requests into popup windows (one a second
// per window), chooses where a download is saved, saves a
// window's geometry when it is asked to close and all of them at exit,
// brings windows that a display change left off every screen back to their
// preset, and closes the windows of a deleted item.
//
// Threads: the functions under "any thread" may be called from any thread
// (command tasks, store listeners); they do their window work on the main
// thread (at once when called there, else posted and waited for, bounded).
// The functions under "main thread" run on the main thread only, and so do
// the handlers the site views call. The table and the blur record each sit
// behind their own mutex, held for one short section, never while a window
// operation or a file write runs and never together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "dock/services.h"
#include "core/clock.h"
#include "platform/monitors.h"
#include "platform/shell.h"
#include "platform/site_views.h"
#include "platform/window_control.h"
#include "records/dock.h"
#include "records/item.h"
#include "sites/site_key.h"

namespace tavix::sites {

struct SiteDeps {
  platform::Shell* shell = nullptr;
  platform::WindowControl* control = nullptr;  // null: no maximising, no native ids
  platform::SiteViews* views = nullptr;        // null: no window can be built
  Clock* clock = nullptr;              // null: the real clock
  dock::Scheduler* timers = nullptr;           // null: display changes rescue nothing
  std::filesystem::path config;                // window_state.json's folder
  // Its owner's lock over that file's writes (the item store's); null: the
  // windows keep one of their own.
  RankedMutex* window_states_lock = nullptr;
  // The dock monitor's work area; none: the presets leave the window alone.
  std::function<std::optional<Rect>()> work_area;
  std::function<std::vector<platform::MonitorSnap>()> monitors;
  std::function<std::uint64_t()> dock_monitor;
  // (outer - inner) of a window, each 0..64; null: (0, 0).
  std::function<std::pair<int, int>(std::string_view label)> frame_size;
  // The dock strip is the active window; null: never.
  std::function<bool()> dock_is_foreground;
  // The item list, loaded when needed (a load failure gives what there is).
  std::function<std::vector<Item>()> items;
  // Marks an item's run as having its window open or not; null: nothing.
  std::function<void(const std::string& item_id, bool open)> set_item_open;
  // Stores the preset as the item's size, with one undo entry when it
  // changed; gives the store's error text.
  std::function<Status(const std::string& item_id, SiteSize preset)> store_item_size;
  // Runs a task on the worker pool (a popup opens as a task of its own);
  // null: at once on the calling thread.
  std::function<void(std::function<void()>)> spawn;
  // Every download of every site window as it starts (main thread); null:
  // untracked.
  std::function<void(std::shared_ptr<platform::SiteDownload>)> track_download;
};

struct SiteEntry {
  std::string key;
  std::string url;
  std::optional<std::string> item_id;
  SiteSize preset = SiteSize::Large;
};

// A press on a site window's tile minimises it when it lost the focus to
// the dock less than this long before.
inline constexpr std::chrono::seconds kBlurToggle{3};
// A page's new-window requests open at most one window this often per site
// window: one click may run any number of window.open calls, and every
// window costs a web process's worth of memory. The rest are dropped.
inline constexpr std::chrono::seconds kPopupSpacing{1};
inline constexpr std::chrono::milliseconds kRescueDelays[] = {std::chrono::milliseconds(600),
                                                             std::chrono::milliseconds(2000),
                                                             std::chrono::milliseconds(5000)};

class SiteWindows {
 public:
  using time_point = Clock::time_point;

  explicit SiteWindows(SiteDeps deps);
  SiteWindows(const SiteWindows&) = delete;
  SiteWindows& operator=(const SiteWindows&) = delete;

  // ---- any thread ----
  // Opens or re-shows the window of the address (or of the item); gives
  // its label. preset None: the item's size.
  Result<std::string> open_site_window(std::string_view address, std::optional<std::string> title,
                                       std::optional<std::string> item_id, bool popup, SiteSize preset);
  // The same without waiting: `done` gets the label or the error, on the
  // main thread once the window work is done there (on the calling thread
  // when the address is refused or the event loop has ended), so a page
  // call can be answered straight from the main thread.
  void open_site_window_then(std::string_view address, std::optional<std::string> title,
                             std::optional<std::string> item_id, bool popup, SiteSize preset,
                             std::function<void(Result<std::string>)> done);
  // A plain address (the web search, the select menu, an indicator's open
  // request) in its site window; a blank title counts as none.
  Result<std::string> open_url_in_site_window(std::string_view address, std::optional<std::string> title,
                                              SiteSize preset);
  // A page's new-window request: http(s) opens a popup window as a task of
  // its own; anything else is dropped with a log line.
  void open_popup_url(std::string_view address);
  Status set_site_window_size(std::string_view label, SiteSize preset);
  void close_item_site_windows(const std::string& item_id);
  // Three rescue passes, 0.6, 2 and 5 s later.
  void on_display_change();

  void register_site_window(const std::string& label, SiteEntry entry);
  SiteSize site_preset(std::string_view label) const;          // None without entry
  SiteSize writable_site_size(std::string_view label) const;   // None unless an item's
  std::optional<std::string> site_window_url(std::string_view label) const;
  std::optional<SiteEntry> entry(std::string_view label) const;
  // Consumes the blur record: true when it named this window less than 3 s ago.
  bool take_recent_site_blur(std::optional<std::uint64_t> handle);

  // ---- main thread ----
  Status apply_size_preset(std::string_view label, SiteSize preset);
  Status apply_saved_geometry(std::string_view label, SiteSize preset, const std::optional<SavedGeom>& saved);
  std::optional<SavedGeom> read_site_geometry(std::string_view label, SiteSize preset);
  bool window_off_screen(std::string_view label);
  void snapshot_site_windows();
  void rescue_site_windows();
  // Close requests, focus losses and destructions of site windows.
  void on_window_event(const platform::WindowEvent& e);
  // A button press on the dock strip: the active site window counts as
  // having lost the focus to the dock.
  void note_strip_press();
  void note_site_blur(std::string_view label);
  std::vector<std::string> site_windows_list() const;

 private:
  // What one open decided before the window work.
  struct OpenPlan {
    std::string label, key, url;
    url::Url parsed;
    std::optional<std::string> title, item_id;
    bool popup = false;
    SiteSize preset = SiteSize::Large;
  };
  // Kept for the window's life from its creation.
  struct WindowState {
    std::string key;
    std::optional<std::string> item_id;
    bool popup = false;
    SiteSize preset = SiteSize::Large;
    std::shared_ptr<std::atomic<bool>> shown_document;
    std::optional<time_point> last_popup;  // the last new-window request it was granted
  };
  struct Blur {
    std::uint64_t handle = 0;
    time_point at;
  };

  time_point now() const;
  Result<OpenPlan> plan_open(std::string_view address, std::optional<std::string> title,
                             std::optional<std::string> item_id, bool popup, SiteSize preset) const;
  Result<std::string> open_planned_main(const OpenPlan& p);
  Result<std::string> open_existing_main(const OpenPlan& p);
  Result<std::string> open_new_main(const OpenPlan& p);
  void on_close_requested_main(const std::string& label);
  void on_committed_main(const std::string& label, const std::string& url);
  // A page of the window asked for a new one.
  void on_new_window_main(const std::string& label, const std::string& url);
  void save_site_position(std::string_view label, const std::string& key, SiteSize preset);
  std::vector<platform::MonitorSnap> monitors() const;
  void unmaximize(std::string_view label);
  // The window's frame; for one not on screen yet (whose frame the window
  // manager has not told), the frame last seen on a site window.
  std::pair<int, int> frame_of(std::string_view label);
  // fn on the main thread: at once there, else posted and waited for.
  Result<std::string> on_main(std::function<Result<std::string>()> fn);
  // fn on the main thread: at once there, else posted (not waited for).
  void post_main(std::function<void()> fn);

  SiteDeps deps_;
  RankedMutex own_window_states_mu_{LockRank::WindowStateFile};
  RankedMutex& window_states_lock() {
    return deps_.window_states_lock ? *deps_.window_states_lock : own_window_states_mu_;
  }
  mutable std::mutex table_mu_;
  std::map<std::string, SiteEntry, std::less<>> table_;
  mutable std::mutex blur_mu_;
  std::optional<Blur> blur_;
  std::map<std::string, WindowState, std::less<>> windows_;  // main thread
  std::optional<std::pair<int, int>> seen_frame_;              // main thread
};

}  // namespace tavix::sites

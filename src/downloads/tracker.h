// Tracking the site windows' downloads: where each one goes (the request
// handler, with a Save As dialog when the preferences ask for one), its
// record from the first bytes to its end, and a sweep every 2 s that ends
// the downloads whose end was never reported or that stalled.
//
// A download the user did not start (no click or key in the page behind
// it) is never saved silently: it is asked about with the dialog even when
// the preferences say not to ask, one such question at a time; the others
// are refused while it is open, and all of them when there is no dialog.
//
// A download is recorded by its first progress report with at least one
// byte (or, one that completes before any, by its completion), never by the
// request: a refused download leaves no record, and a path the user
// refused in the dialog is kept out of the list for 30 s.
//
// Threads: the engine's operations live on the main thread, and so do the
// request handler, the operations' handlers, the sweep's pass (its timer
// runs on the worker pool and posts the pass) and a cancel's call. The
// list's mutex, the operations table's, the refused paths' and the
// stalls' are never held together, except the refused paths' inside the
// list's (a progress report's lookup). cancel() is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "downloads/list.h"
#include "records/prefs.h"
#include "platform/file_picker.h"
#include "platform/runtime.h"
#include "platform/site_views.h"

namespace tavix::downloads {

// A refused path stays refused this long.
inline constexpr std::chrono::seconds kRefusedFor{30};
// A download with an interrupt reason and no new bytes for this long is
// ended by the sweep.
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::chrono::milliseconds kSweepEvery{2000};

struct TrackerDeps {
  DownloadList* list = nullptr;
  std::filesystem::path config;              // prefs.json's folder
  platform::FilePicker* picker = nullptr;    // null: never asks
  platform::TaskRuntime* runtime = nullptr;  // the sweep's timer; null: no sweep
  Clock* clock = nullptr;                    // null: the real clock
  // Queues fn on the main thread; null: runs it at once.
  std::function<void(std::function<void()>)> post_main;
  // Opens the downloads window beside the dock (a new download); null: none.
  std::function<void()> show_window;
};

class DownloadTracker {
 public:
  explicit DownloadTracker(TrackerDeps deps);
  ~DownloadTracker();
  DownloadTracker(const DownloadTracker&) = delete;
  DownloadTracker& operator=(const DownloadTracker&) = delete;

  // ---- main thread ----
  // The request handler: answers with the path of a file made for the
  // download, or an error to refuse it.
  void place(const platform::DownloadRequest& req, platform::SiteViews::Answer answer);
  // A download started: its handlers are joined (nothing is recorded yet)
  // and the sweep starts with the first one.
  void track(const std::shared_ptr<platform::SiteDownload>& op);
  // One sweep pass.
  void poll();

  // ---- any thread ----
  // Cancels the running download behind a record (on the main thread); an
  // id without a running download does nothing.
  void cancel(const std::string& id);
  // No more sweeps (exit).
  void stop_sweep();
  int open_dialogs() const;

  void register_refused(const std::string& path);
  bool refused_recently(const std::string& path);

 private:
  struct Stall {
    std::uint64_t bytes = 0;
    Clock::time_point since;
  };
  enum class Found { No, Known, Adopted };

  Clock::time_point now() const;
  void post_main(std::function<void()> fn);
  void on_progress(const std::string& key, platform::SiteDownload& op, const std::shared_ptr<platform::SiteDownload>& ref);
  void finish(const std::string& key, platform::SiteDownload& op, int state);
  static std::pair<std::size_t, Found> find_index(std::vector<Entry>& list, const std::string& key,
                                                  const platform::SiteDownload& op);
  Entry new_entry(const std::string& key, const platform::SiteDownload& op, std::uint64_t received,
                  std::uint64_t total);
  // Shows the Save As dialog for the request; `unasked` marks the one
  // question a download without a gesture may have open.
  void ask(const platform::DownloadRequest& req, const std::string& name, const AppPrefs& prefs,
           platform::SiteViews::Answer answer, bool unasked);
  void answer_picked(const platform::DownloadRequest& req, const std::filesystem::path& offered,
                     std::optional<std::filesystem::path> chosen, const platform::SiteViews::Answer& answer);
  void schedule_sweep();

  TrackerDeps deps_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // handlers and posted passes hold it weakly
  std::mutex ops_mu_;
  std::map<std::string, std::shared_ptr<platform::SiteDownload>, std::less<>> ops_;
  std::mutex refused_mu_;
  std::vector<std::pair<std::string, Clock::time_point>> refused_;
  std::mutex stalls_mu_;
  std::map<std::string, Stall, std::less<>> stalls_;
  std::mutex sweep_mu_;
  bool sweep_started_ = false;
  bool sweep_stopped_ = false;
  platform::TimerHandle sweep_timer_;
  std::atomic<int> dialogs_{0};
  std::atomic<bool> unasked_open_{false};  // a download without a gesture is being asked about
};

}  // namespace tavix::downloads

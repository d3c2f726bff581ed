// Site windows as the desktop builds them: a window of the shell showing an
// outside address in a web view that belongs to the sites' own web context
// (its own cookie and storage folder, no program scheme, no bridge), the
// view's requests for new windows, its committed loads and its downloads
// reported back, where a download is saved, navigation, destruction
// without a close request, and the presses on the dock strip (the strip
// never takes the focus on X11, so a press is how the program learns the
// dock was clicked).
//
// Once built, a site window is an ordinary shell window: shown, moved,
// sized, minimised and closed through platform::Shell under its label.
//
// Threads: main thread only; every handler is called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

enum class SiteDownloadPhase { Started, Ended };

// One download as the engine runs it, read at the moment of each call. The
// object stays readable after the download ended (its last values) and
// after its window went.
//
// Threads: main thread only, like the engine's objects behind it; the
// handlers are called there.
class SiteDownload {
 public:
  virtual ~SiteDownload() = default;
  virtual std::string url() const = 0;
  virtual std::uint64_t received() const = 0;
  virtual std::uint64_t total() const = 0;        // 0 while unknown
  virtual std::string result_path() const = 0;    // "" until the destination is set
  // 0 running, 1 interrupted, 2 completed; none when it cannot be read.
  virtual std::optional<int> state() const = 0;
  // Why an interrupted download stopped: 26 cancelled by the user, 2 the
  // destination, 12 the network, 0 anything else or nothing.
  virtual int interrupt_reason() const = 0;
  virtual Status cancel() = 0;
  // fn runs at every batch of bytes received; set once.
  virtual void on_progress(std::function<void()> fn) = 0;
  // fn runs when the state leaves 0 (completed or interrupted); set once.
  virtual void on_state(std::function<void()> fn) = 0;
};

// The engine asks where a download goes.
struct DownloadRequest {
  std::string label;      // the site window whose view asked ("" when unknown)
  std::string url;
  std::string folder;     // the desktop's download folder
  std::string suggested;  // the name the site suggests, as it came
  // The suffixes of the files the engine writes beside a download while it
  // runs.
  std::vector<std::string> beside;
  // The download came from something the user did in the page (a click, a
  // key), not from the page on its own. False when it cannot be told.
  bool user_gesture = false;
};

struct SiteViewSpec {
  std::string label;
  std::string url;    // the address the view loads first
  std::string title;
  // The window was opened for a page's new-window request. Otherwise the
  // program opened it for the user (an item), and its first load counts as
  // started by the user: a download it leads to is the user's.
  bool popup = false;
  // A page asked for a new window (a link with a target, window.open); the
  // view opens none itself.
  std::function<void(std::string url)> on_new_window;
  // A load was committed: the view now shows the document at `url`.
  std::function<void(std::string url)> on_committed;
  // A download of this view started, or ended (finished or failed); `op`
  // is the download itself (the same object at both phases).
  std::function<void(SiteDownloadPhase phase, std::string url, std::shared_ptr<SiteDownload> op)> on_download;
};

class SiteViews {
 public:
  virtual ~SiteViews() = default;
  // Builds the window hidden.
  virtual Status create(const SiteViewSpec& spec) = 0;
  // Loads `url` for the user (an item opened again): it counts as started
  // by the user, like a window's first load.
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Destroys the window: no close request, no close handlers.
  virtual Status destroy(std::string_view label) = 0;
  // fn runs at every button press on the dock strip's page.
  virtual void on_strip_press(std::function<void()> fn) = 0;
  // fn chooses where each download of the views is saved. It is given the
  // request and answers once, at once or later on the main thread (after a
  // dialog), with the path of a file it created for the download, which the
  // download then fills (the file is the download's own, so the engine may
  // write over it). An error, no answer before the request is dropped, or
  // no fn refuses the download: the engine never picks a place itself.
  using Answer = std::function<void(Result<std::string> path)>;
  using PlaceDownload = std::function<void(const DownloadRequest& req, Answer answer)>;
  virtual void on_download_destination(PlaceDownload fn) = 0;
};

}  // namespace tavix::platform

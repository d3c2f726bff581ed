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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

enum class SiteDownloadPhase { Started, Ended };

struct SiteViewSpec {
  std::string label;
  std::string url;    // the address the view loads first
  std::string title;
  // A page asked for a new window (a link with a target, window.open); the
  // view opens none itself.
  std::function<void(std::string url)> on_new_window;
  // A load was committed: the view now shows the document at `url`.
  std::function<void(std::string url)> on_committed;
  // A download of this view started, or ended (finished or failed).
  std::function<void(SiteDownloadPhase phase, std::string url)> on_download;
};

class SiteViews {
 public:
  virtual ~SiteViews() = default;
  // Builds the window hidden.
  virtual Status create(const SiteViewSpec& spec) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  // Destroys the window: no close request, no close handlers.
  virtual Status destroy(std::string_view label) = 0;
  // fn runs at every button press on the dock strip's page.
  virtual void on_strip_press(std::function<void()> fn) = 0;
  // fn chooses where each download of the views is saved: given the
  // desktop's download folder, the file name the site suggests and the
  // suffixes of the files the engine writes beside a download while it
  // runs, it creates the file and gives its path, which the download then
  // fills (the file is the download's own, so the engine may write over
  // it). An error, or no fn, refuses the download: the engine never picks a
  // place itself.
  using PlaceDownload = std::function<Result<std::string>(
      const std::string& folder, const std::string& suggested, const std::vector<std::string>& beside)>;
  virtual void on_download_destination(PlaceDownload fn) = 0;
};

}  // namespace tavix::platform

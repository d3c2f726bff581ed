// Site windows as the desktop builds them: a window of the shell showing an
// outside address in a web view that belongs to the sites' own web context
// (its own cookie and storage folder, no program scheme, no bridge), the
// view's requests for new windows, its committed loads and its downloads
// reported back, navigation, destruction without a close request, and the
// presses on the dock strip (the strip never takes the focus on X11, so a
// press is how the program learns the dock was clicked).
//
// Once built, a site window is an ordinary shell window: shown, moved,
// sized, minimised and closed through platform::Shell under its label.
//
// Threads: main thread only; every handler is called on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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
};

}  // namespace tavix::platform

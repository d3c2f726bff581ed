// The downloads subsystem as the program owns it: the list (list.h) and the
// tracking of the site windows' downloads (tracker.h), built from the
// program's folders, shell, runtime and file dialogs.
//
// Threads: as list.h and tracker.h.
#pragma once

#include <filesystem>
#include <functional>

#include "core/clock.h"
#include "downloads/list.h"
#include "downloads/tracker.h"
#include "platform/file_picker.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace tavix::downloads {

struct DownloadsDeps {
  std::filesystem::path config;  // downloads.json and prefs.json
  platform::Shell* shell = nullptr;
  platform::TaskRuntime* runtime = nullptr;
  platform::FilePicker* picker = nullptr;
  Clock* clock = nullptr;
  std::function<std::uint64_t()> wall_ns;  // null: the system clock
  std::function<void()> show_window;       // the downloads window beside the dock
};

class Downloads {
 public:
  explicit Downloads(DownloadsDeps deps);
  DownloadList& list() { return list_; }
  DownloadTracker& tracker() { return tracker_; }

 private:
  DownloadList list_;
  DownloadTracker tracker_;
};

}  // namespace tavix::downloads

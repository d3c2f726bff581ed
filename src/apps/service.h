// The installed applications as the program runs them: the kept list of
// the latest listing (launch requests are checked against it), launching,
// and the application icon cache (appicons.json and the appicons folder of
// the configuration folder) with its extraction job.
//
// Threads: list_apps, launch_app and app_icons run on the main thread (the
// icon theme is read there). The extraction is a job on the runtime's
// blocking pool; only one works at a time (a second one ends at once and
// its paths are asked for again later). It decodes pictures, writes the
// files and appicons.json (once, at its end), emits "app-icon-updated" and
// posts the search page's hook to the main thread. The kept list has its
// own lock, held only to copy or replace it.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/scan.h"
#include "core/result.h"

namespace tavix::platform {
class Shell;
class TaskRuntime;
class DesktopApps;
}  // namespace tavix::platform

namespace tavix::apps {

// Application icons are read at this size.
inline constexpr int kAppIconSize = 48;

// appicons.json (path -> file name in appicons); empty when missing or not
// an object of texts. Read as it stands.
std::map<std::string, std::string> load_appicons(const std::filesystem::path& config);

class AppsService {
 public:
  struct Options {
    std::vector<std::filesystem::path> roots;
    std::filesystem::path config;  // empty: unknown
    platform::DesktopApps* desktop = nullptr;
    platform::Shell* shell = nullptr;
    platform::TaskRuntime* runtime = nullptr;
  };

  explicit AppsService(Options opts);

  std::vector<AppEntry> list_apps();
  Status launch_app(const std::string& path);
  // path -> data URL of what the cache holds; the rest goes to one job.
  std::map<std::string, std::string> app_icons(const std::vector<std::string>& paths);

  // For tests: whether an extraction is at work.
  bool extracting() const { return shared_->running.load(); }

 private:
  struct Shared {
    std::atomic<bool> running{false};
  };
  struct Missing {
    std::string path;
    std::optional<std::filesystem::path> picture;
  };
  static void extract(const std::shared_ptr<Shared>& shared, const Options& opts, std::vector<Missing> missing);

  Options opts_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex list_mu_;
  std::optional<std::vector<AppEntry>> kept_;
};

}  // namespace tavix::apps

// The updater's shared state and the work on it (updater.h says who calls
// what from where). Private to the updater's sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "updater/release.h"
#include "updater/updater.h"

namespace tavix::updater {

struct UpdaterState {
  std::string latest;
  std::string path;
  std::string error;
  std::optional<Release> info;
  std::uint64_t checkedAt = 0;
  std::uint32_t progress = 0;
  bool checking = false;
  bool downloading = false;
};

// One download's own copy of the offer.
struct DownloadJob {
  std::string version;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::filesystem::path target;
};

struct Updater::Shared : std::enable_shared_from_this<Updater::Shared> {
  explicit Shared(UpdaterDeps d);

  UpdaterDeps deps;
  Clock* clock;

  mutable std::mutex mu;  // guards state
  UpdaterState state;

  std::atomic<bool> loaded{false};

  std::mutex push_mu;  // guards last_push
  std::optional<Clock::time_point> last_push;

  // stop(): wakes the download's poll and ends the curls.
  std::mutex stop_mu;
  std::condition_variable stop_cv;
  std::atomic<bool> stopping{false};

  UpdateStatus snapshot() const;
  void ensure_loaded();
  void push(bool forced);
  void save();
  std::optional<std::filesystem::path> update_json_path() const;

  void start_check();
  void run_check();
  Result<updater::Answer> fetch_update_info();

  void start_download();
  void run_download(const DownloadJob& job);
  Status curl_download(const DownloadJob& job);

  Status launch();

  std::uint64_t now_ms() const;
};

}  // namespace tavix::updater

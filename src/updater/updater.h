// The updater: whether a newer release exists (the check against the update
// server), what was found and downloaded (UpdaterState, mirrored in
// update.json so an offer and a downloaded installer survive a restart), the
// installer's download and verification, and its launch. Every change is
// pushed to the dock and settings pages as an UpdateStatus.
//
// The program never replaces its own files: an update is the new version's
// installer, started by run_update, after which the program exits.
//
// Threads: the commands (about_info, status, check, download, run) run on
// the main thread. The check and the download are jobs of the runtime's
// blocking pool, the start-up delay a runtime timer; each holds the shared
// state (not the Updater) so it may outlive a command. One lock guards the
// state and is held only to copy or set fields, never during the network
// request, a file read or write or a child process; the push lock guards
// only the last push's instant and is released before the state lock is
// taken. stop() (the program's exit) ends a running download's curl and a
// running check's curl; nothing is waited for here, the runtime joins its
// jobs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "curl/curl_get.h"
#include "platform/runtime.h"
#include "records/results.h"
#include "records/update.h"

namespace tavix::updater {

struct UpdaterDeps {
  std::filesystem::path config;  // update.json and updates/; empty: unknown
  std::string current;           // the running version text
  bool dev_build = false;
  std::string exe;               // the running executable ("" when unknown)
  std::string product_name = "TavixDock";
  // The product site (the fallback update server, the about box's site).
  std::string product_site;
  // The `serverUrl` preference as stored, read when a check starts.
  std::function<std::string()> server_url;
  // True when the request asks for English answers.
  std::function<bool()> english;
  // The compact UpdateStatus JSON to the pages (any thread).
  std::function<void(std::string)> push;
  // Asks the program to exit with the code, after the installer started.
  std::function<void(int)> request_exit;
  platform::TaskRuntime* runtime = nullptr;
  Clock* clock = nullptr;  // the push throttle; null: the real clock
  std::function<std::uint64_t()> wall_ms;  // checkedAt; null: the system clock
  // curl_get's runner; null: the real curl, ended by stop().
  curl::RunFn get;
  // The curl program of the download.
  std::filesystem::path curl_program = std::string(kCurlPath);
  std::chrono::milliseconds startup_delay{4000};
  std::chrono::milliseconds poll{250};
};

// The pushes of a download are throttled to one per this, unless forced.
inline constexpr std::chrono::milliseconds kPushThrottle{150};

class Updater {
 public:
  explicit Updater(UpdaterDeps deps);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  AboutInfo about_info() const;
  // ensure_loaded, then a snapshot.
  UpdateStatus get_update();
  UpdateStatus snapshot() const;

  // Loads update.json once per process (later calls return at once).
  void ensure_loaded();
  // Starts a check unless one runs (then nothing, no push).
  void start_update_check();
  // The check after the start-up delay.
  void spawn_startup_update_check();
  // Starts the installer's download when an offer is known, nothing is
  // downloaded and no download runs; otherwise nothing at all (no push).
  void start_installer_download();
  // Checks the downloaded installer again and starts it; then asks the
  // program to exit. The error text otherwise.
  Status launch_installer();

  // Sends the status to the pages; a push that is not forced is dropped
  // when the last one went out less than kPushThrottle ago.
  void push_update_status(bool forced);
  // Writes update.json from the state.
  void save_update_json();

  // The program is going: running curls are ended.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

// The running executable, from /proc/self/exe ("" when it cannot be read).
std::string running_exe();

// Whether this build is a development build (the TAVIX_DEV_BUILD option).
bool dev_build();

}  // namespace tavix::updater

// Indicator hosts: node running the host script (written beside its
// dictionary under the configuration folder's "host"), spoken to in frames
// over its standard streams. A host in a run is pumped by the supervisor;
// a test run has a host of its own for about six seconds.
//
// Threads: a NodeHost belongs to one owner at a time (its run record under
// the run table's lock, or a test run). Frames leave through its writer's
// thread; requests for windows go to `open`, HTTP requests to worker
// threads. HostService is safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indicators/frames.h"
#include "indicators/http.h"
#include "indicators/node_find.h"
#include "indicators/writer.h"
#include "core/clock.h"
#include "runs/indicator_host.h"
#include "runs/process.h"

namespace tavix::indicators {

inline constexpr std::chrono::milliseconds kHostStopPause{80};
inline constexpr std::chrono::milliseconds kTestPoll{50};
inline constexpr int kTestSeconds = 5;  // a test run reads while at most this many whole seconds passed

struct HostSetup {
  std::filesystem::path config_dir;
  EnvLookup env;
  std::shared_ptr<runs::Launcher> launcher;
  std::shared_ptr<TempFolder> temp;
  // Opens a requested address in a site window; returns at once.
  std::function<void(std::string url, std::string name)> open;
  // Where the script's HTTP requests run (the program's blocking pool).
  RunBlocking background;
  std::function<bool()> english;
  Clock* clock = nullptr;
  std::string script;      // the host script
  std::string dictionary;  // i18n.json
};

class NodeHost final : public runs::IndicatorHost {
 public:
  NodeHost(runs::Launched launched, std::shared_ptr<FrameWriter> writer, const HostSetup& setup);
  ~NodeHost() override;
  std::vector<runs::HostOutcome> pump(const std::string& source) override;
  bool stopped() const override { return stopped_; }
  void send(std::string_view op, const std::string& script = {}) override;
  void stop() override;

 private:
  void write(const json& frame);
  std::unique_ptr<runs::ChildControl> child_;
  std::shared_ptr<runs::OutputBuffer> out_, err_;
  std::shared_ptr<FrameWriter> writer_;
  std::function<void(std::string, std::string)> open_;
  RunBlocking background_;
  std::shared_ptr<TempFolder> temp_;
  Clock* clock_;
  std::string out_carry_, err_carry_;
  Pending pending_;
  std::uint64_t counter_ = 0;
  bool stopped_ = false;
};

// What a test run saw.
struct IndicatorTest {
  std::vector<std::string> lines;
  std::string error;
  std::string color = "#8b949e";
  bool blink = false;
  std::string text;
  // The keys in the order the editor shows them: lines, error, color, blink, text.
  std::string to_json_text() const;
};

class HostService {
 public:
  explicit HostService(HostSetup setup) : setup_(std::move(setup)) {}
  std::optional<std::string> node_path() const;
  Result<std::unique_ptr<NodeHost>> spawn(const std::string& name, const std::string& cwd);
  IndicatorTest run_once(const std::string& script, const std::string& cwd, const std::string& name);
  runs::SpawnHost spawner();
  // At exit, after every host stopped: the requests' folder is removed and
  // no later request makes it again.
  void end() { setup_.temp->close(); }

 private:
  Status write_files(const std::filesystem::path& dir);
  HostSetup setup_;
};

}  // namespace tavix::indicators

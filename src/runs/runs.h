// The run records of the dock's items: what each item is doing on this
// machine (its child process and output, its published ItemState), the
// operations the store, the site windows and the pages call, starting and
// stopping, the supervisor that watches every run four times a second, the
// service address and health probes, and the throttled push of all states to
// the dock page. Nothing here is written to disk.
//
// Threads: every public method is safe from any thread. One lock (the run
// table's) guards the records and is held only for short work on them:
// process starts, waits, kills, git, port and health probes run outside it,
// and their results are applied only while the record still holds the same
// process (or the same start). The publish throttle has its own lock, never
// taken with the table's held; pushes are made with no lock held. The
// supervisor is one thread of this object (a platform::LoopThread that
// sleeps on its stop between passes), started by the first run that needs
// it and joined by shutdown() (the exit, then the destructor).
//
// Ending a child (close its input, the 120 ms pause, kill its group, wait
// until no member runs) happens off the lock. stop_item, restart_item and
// start_item do it on their caller, which is why they block: they return
// once the old group is gone, so a new child never meets its predecessor
// (a fixed port, an extension's folder). The store's calls (sync_item_run,
// drop_item_run) come from the main thread and hand it to
// RunEnv::background. Until an old run of an id is over (its child ended, a
// start that was stopped midway returned), a new start of that id waits.
// Indicator hosts: a host is spawned off the lock (the record's host_token
// marks the start under way and drops a host that lands after a stop),
// pumped and sent frames under it (both only queue), and stopped off it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ranked_mutex.h"
#include "core/result.h"
#include "core/clock.h"
#include "platform/loop_thread.h"
#include "records/item.h"
#include "records/status.h"
#include "runs/command.h"
#include "runs/indicator_host.h"
#include "runs/output.h"
#include "runs/process.h"

namespace tavix::runs {

// The published state of one item's run: eleven keys, compact JSON.
using ItemState = RunState;
using ItemStateMap = RunStateMap;

inline constexpr std::chrono::milliseconds kSupervisorPeriod{250};
// How long shutdown() waits for a supervisor pass under way to end.
inline constexpr std::chrono::milliseconds kSupervisorStopWait{5000};
inline constexpr std::chrono::milliseconds kPublishGap{200};
inline constexpr std::chrono::seconds kPortProbeWait{6};
inline constexpr std::chrono::seconds kHealthGap{2};
inline constexpr std::chrono::milliseconds kConnectLimit{150};
inline constexpr std::chrono::milliseconds kWaitPoll{200};
inline constexpr std::size_t kLogKept = 200;
// An indicator host is ticked when more than this has passed since the last
// tick, and a host that failed is started again this long after.
inline constexpr std::chrono::seconds kHostTickGap{5};
inline constexpr std::chrono::seconds kHostRetry{5};

// What the run table works with; every member has to be set (tests give fakes).
struct RunEnv {
  Clock* clock = nullptr;                   // monotonic instants; run_wait_ready's sleeps
  std::function<std::uint64_t()> unix_seconds;       // updatedAt (0 before 1970)
  std::shared_ptr<Launcher> launcher;
  std::function<std::optional<Item>(std::string_view id)> find_item;
  std::function<std::vector<Item>()> list_items;    // loaded first when needed
  std::function<void(std::string json)> push_states;  // window.__states in the dock page
  std::function<void(std::vector<std::string> urls)> icon_refresh;  // returns at once
  std::function<void(std::function<void()>)> background;  // blocking work off the caller
  std::function<bool(std::string_view url)> probe_http;   // any HTTP status answers
  std::function<bool(std::uint16_t port)> connect_port;   // 127.0.0.1, kConnectLimit
  std::function<Result<std::string>(const Argv& args)> run_git;  // git's output or the error text
  std::filesystem::path config_dir;
  std::string path_var;     // PATH, for programs found directly
  std::string ssh_program;  // "" when none was found
  bool supervisor_thread = true;  // tests drive supervisor_pass() themselves
  SpawnHost spawn_host;           // empty: indicators never get a host
  std::function<void()> hosts_ended;  // after stop_all_runs ended every host; may be empty
  // Whether the user confirmed on this machine what the item runs: a run
  // whose fields came by sync waits for that, asked for once per start or
  // click. Empty: every run counts as confirmed.
  std::function<bool(const Item&)> run_confirmed;
  std::function<void(const Item&)> ask_run;  // shows what would run; returns at once; may be empty
  // Start-up, before any record: the items there (the first start with
  // confirmations makes them the user's own). May be empty.
  std::function<void(const std::vector<Item>&)> runs_known;
};

// The answer to a start that waits for the user's confirmation.
std::string unconfirmed_text(const Item& item);

// One child of a local, remote or extension run.
struct RunProcess {
  std::uint64_t serial = 0;  // tells this process from a later one of the same record
  std::unique_ptr<ChildControl> child;
  std::shared_ptr<OutputBuffer> out_buf, err_buf;
  OutputLines output;
  std::string address;
  std::string kind, url_hint, host;
  std::uint16_t port = 0;
  std::uint16_t detected_port = 0;
  std::optional<int> exit_code;
  bool exited = false;
  bool ports_probed = false;
  bool port_probing = false;        // the one-time port probe is running
  std::uint64_t walked_serial = ~0ULL;  // output.serial the last address walk saw
  Clock::time_point started_at{};
};

struct ItemRun {
  std::unique_ptr<RunProcess> process;
  ItemState state;
  std::string fingerprint;
  std::deque<std::string> log;
  std::string probed_url, icon_url;
  std::optional<Item> item;
  std::optional<Clock::time_point> probe_started;
  bool wanted = false;
  bool probing = false;
  std::uint64_t start_token = 0;  // the start under way; 0 when none
  ItemState shown;                // the ten shown values at the last pass
  // Indicators: the running host, the start under way (0 when none; the
  // spawn runs off the table's lock), the retry gate and the last tick.
  std::unique_ptr<IndicatorHost> host;
  std::uint64_t host_token = 0;
  std::optional<Clock::time_point> retry_at, last_tick;
  // The host did not start: what it runs waits for the user's confirmation.
  bool awaiting_confirmation = false;
};

class Runs {
 public:
  explicit Runs(RunEnv env);
  ~Runs();  // shutdown(), then ends every child still held
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // Records for every item (start-up); nothing stops, nothing is published.
  void init_item_runs();
  // After a save: a changed launch fingerprint stops and resets the run.
  void sync_item_run(const Item& item);
  void drop_item_run(std::string_view id);
  // The user's stop: null for an unknown id. Blocking: returns once the
  // child's group has ended.
  void stop_item(std::string_view id);
  // The site windows' seam: an item's window opened or closed.
  void set_item_open(std::string_view id, bool open);
  // Every record's child ended (exit); nothing is published.
  void stop_all_runs();

  std::vector<std::string> item_log(std::string_view id) const;  // at most 400
  ItemStateMap list_states() const;
  std::optional<ItemState> get_state(std::string_view id) const;
  std::optional<std::string> service_url(std::string_view id) const;
  std::string states_json() const;  // compact; {} when empty

  // Blocking: start (local, remote, extension) or restart (also indicator).
  // A start first waits for the item's old run to be over; a restart ends
  // the old child before it starts the new one.
  Status start_item(std::string_view id);
  Status restart_item(std::string_view id);
  // Hands a press to the item's running indicator host; the run's error or
  // "指示器未运行" when there is none.
  Status click_indicator(std::string_view id);
  // Blocking: the service address once the run is up and healthy.
  Result<std::string> wait_ready(std::string_view id, std::chrono::nanoseconds timeout);

  // Shows what the item would run and asks to confirm it (nothing when
  // nobody asks); returns at once.
  void ask_confirmation(const Item& item) const { ask(item); }
  // The item as the store has it (loading the list first).
  std::optional<Item> find_item(std::string_view id) const { return env_.find_item(id); }

  void publish(bool force);
  // One supervisor pass over every record.
  void supervisor_pass();
  void ensure_supervisor();
  // Stops the supervisor thread and waits for it (at most
  // kSupervisorStopWait); later passes are not run. A second call waits for
  // nothing.
  void shutdown();

 private:
  using Map = std::map<std::string, ItemRun, std::less<>>;
  struct Probe {
    std::string id;
    std::string url;
  };
  struct HostStart {
    std::string id;
    std::uint64_t token;
    Item item;
  };
  struct PortProbe {
    std::string id;
    std::uint64_t serial;
    std::vector<std::uint16_t> ports;
  };

  // What stop_run took out of records, to be ended off the table's lock.
  // Each process keeps its id marked in unfinished_ until it has ended.
  struct Ending {
    std::vector<std::pair<std::string, std::unique_ptr<RunProcess>>> processes;
    std::vector<std::unique_ptr<IndicatorHost>> hosts;
  };

  ItemRun& get_or_create(std::string_view id);  // table lock held
  // Takes the process and the host out (the lines into the log) for
  // `ending`; table lock held.
  void stop_run(std::string_view id, ItemRun& r, Ending& ending);
  void take_for_ending(std::string_view id, std::unique_ptr<RunProcess> p, Ending& ending);  // lock held
  void push_log(ItemRun& r, std::string line);
  // Ends the children and hosts on the caller: the pause, the kill, the wait.
  void end_now(Ending ending);
  // The same on RunEnv::background, for callers that must not block.
  void end_later(Ending ending);
  void end_hosts_later(std::vector<std::unique_ptr<IndicatorHost>> hosts);
  // Old runs of these ids are over (one count each).
  void finished(const std::vector<std::string>& ids);
  Status launch_run(const Item& item, std::uint64_t token);
  void host_step(ItemRun& r, Clock::time_point now);
  void start_host(HostStart start);
  std::uint64_t now_unix() const { return env_.unix_seconds(); }
  // True when the item's run waits for the user's confirmation.
  bool unconfirmed(const Item& item) const { return env_.run_confirmed && !env_.run_confirmed(item); }
  void ask(const Item& item) const {
    if (env_.ask_run) env_.ask_run(item);
  }

  Status note(std::string_view id, std::uint64_t token, std::string msg);
  Result<std::filesystem::path> prepare_extension(const Item& item, std::uint64_t token);
  void tick(const std::string& id, ItemRun& r, std::vector<PortProbe>& port_probes,
            std::vector<HostStart>& host_starts);
  void look_for_address(RunProcess& p);
  void set_service_address(RunProcess& p, std::string_view text);
  void run_port_probe(PortProbe probe);
  void run_health_probe(Probe probe);
  void supervisor_loop(const platform::StopToken& stop);

  RunEnv env_;
  mutable RankedMutex mu_{LockRank::RunTable};
  Map runs_;
  // Per id: children taken out and not yet ended, and starts under way.
  // A start waits on ended_ until its id has none.
  std::map<std::string, int, std::less<>> unfinished_;
  std::condition_variable_any ended_;
  std::uint64_t next_token_ = 0;
  std::uint64_t next_serial_ = 0;
  std::vector<std::unique_ptr<IndicatorHost>> hosts_ending_;  // taken out under the lock, stopped after

  std::mutex publish_mu_;
  std::optional<Clock::time_point> last_publish_;

  // Reused by every pass so a settled pass allocates nothing.
  std::vector<Probe> due_probes_;
  std::vector<std::string> due_icons_;
  std::vector<PortProbe> due_ports_;
  std::vector<HostStart> due_hosts_;

  std::mutex sup_mu_;  // the two flags: no start after shutdown()
  bool sup_started_ = false;
  bool sup_stopping_ = false;
  platform::LoopThread sup_thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::runs

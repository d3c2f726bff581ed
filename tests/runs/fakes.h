// A run table on fakes: children that end when told, a launcher that
// records what it started, a port connector and an HTTP probe that answer
// from tables, git as a function, and a clock that moves only when slept on.
// Background work goes to a real blocking pool, as in the program: it runs
// on other threads after the caller has gone on, and a test that wants its
// effects waits for them with settle().
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "runs/runs.h"
#include "support/fake_clock.h"

namespace tavix::testing {

struct FakeChildState {
  int pid = 4242;
  runs::ExitPoll answer;  // what poll_exit says
  std::atomic<bool> stdin_closed = false;
  std::atomic<bool> killed = false;  // its group is gone
  std::function<void()> dying;        // runs inside the kill, before it is done
};

class FakeChild final : public runs::ChildControl {
 public:
  explicit FakeChild(std::shared_ptr<FakeChildState> s) : s_(std::move(s)) {}
  int pid() const override { return s_->pid; }
  runs::ExitPoll poll_exit() override { return s_->answer; }
  void close_stdin() override { s_->stdin_closed = true; }
  void kill_group(std::chrono::milliseconds) override {
    if (s_->dying) s_->dying();
    s_->killed = true;
  }

 private:
  std::shared_ptr<FakeChildState> s_;
};

struct Started {
  runs::Argv argv;
  std::string cwd;
  std::shared_ptr<FakeChildState> child;
  std::shared_ptr<runs::OutputBuffer> out, err;
};

class FakeLauncher final : public runs::Launcher {
 public:
  Result<runs::Launched> launch(const runs::Argv& argv, const std::string& cwd) override {
    if (before) before();
    if (!fail.empty()) return Error{fail};
    Started s{argv, cwd, std::make_shared<FakeChildState>(), std::make_shared<runs::OutputBuffer>(),
              std::make_shared<runs::OutputBuffer>()};
    started.push_back(s);
    return runs::Launched{std::make_unique<FakeChild>(s.child), s.out, s.err};
  }
  std::vector<Started> started;
  std::string fail;              // non-empty: the launch fails with it
  std::function<void()> before;  // runs inside each launch
};

struct RunsRig {
  platform::TaskRuntime runtime;  // before everything its jobs use: destroyed last
  FakeClock clock;
  std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
  std::map<std::string, Item> items;
  std::vector<std::string> pushes;
  std::vector<std::vector<std::string>> icon_asks;
  std::vector<std::uint16_t> connects;  // ports tried, in order
  std::set<std::uint16_t> listening;
  std::vector<std::string> probes;      // urls probed
  bool probe_answer = true;
  std::function<void()> during_probe;   // runs inside a health probe
  std::vector<runs::Argv> git_calls;
  std::function<Result<std::string>(const runs::Argv&)> git = [](const runs::Argv&) -> Result<std::string> {
    return std::string();
  };
  std::uint64_t unix_now = 1000;
  std::filesystem::path config = "/nonexistent-config";
  std::string path_var;
  runs::SpawnHost spawn_host;  // set, then build() again
  std::function<void()> hosts_ended;
  std::unique_ptr<runs::Runs> runs;
  // The records above are written from the pool's threads too; a test reads
  // them once settle() has returned.
  std::mutex calls_mu;

  RunsRig() { build(); }
  ~RunsRig() {
    settle();
    runs.reset();
  }

  // Waits (bounded) until every background job queued so far has run.
  bool settle() {
    std::unique_lock lk(bg_->mu);
    return bg_->cv.wait_for(lk, std::chrono::seconds(10), [this] { return bg_->pending == 0; });
  }

  void build() {
    settle();
    runs.reset();
    runs::RunEnv env;
    env.clock = &clock;
    env.unix_seconds = [this] { return unix_now; };
    env.launcher = launcher;
    env.find_item = [this](std::string_view id) -> std::optional<Item> {
      auto it = items.find(std::string(id));
      if (it == items.end()) return std::nullopt;
      return it->second;
    };
    env.list_items = [this] {
      std::vector<Item> v;
      for (auto& [id, it] : items) v.push_back(it);
      return v;
    };
    env.push_states = [this](std::string j) {
      std::lock_guard lk(calls_mu);
      pushes.push_back(std::move(j));
    };
    env.icon_refresh = [this](std::vector<std::string> u) {
      std::lock_guard lk(calls_mu);
      icon_asks.push_back(std::move(u));
    };
    env.background = [this](std::function<void()> fn) {
      {
        std::lock_guard lk(bg_->mu);
        ++bg_->pending;
      }
      auto job = std::make_shared<std::function<void()>>([bg = bg_, fn = std::move(fn)] {
        fn();
        {
          std::lock_guard lk(bg->mu);
          --bg->pending;
        }
        bg->cv.notify_all();
      });
      // As in the program: refused only while the runtime ends, then inline.
      if (!runtime.spawn_blocking([job] { (*job)(); })) (*job)();
    };
    env.probe_http = [this](std::string_view url) {
      {
        std::lock_guard lk(calls_mu);
        probes.emplace_back(url);
      }
      if (during_probe) during_probe();
      return probe_answer;
    };
    env.connect_port = [this](std::uint16_t p) {
      std::lock_guard lk(calls_mu);
      connects.push_back(p);
      return listening.count(p) > 0;
    };
    env.run_git = [this](const runs::Argv& a) {
      {
        std::lock_guard lk(calls_mu);
        git_calls.push_back(a);
      }
      return git(a);
    };
    env.config_dir = config;
    env.path_var = path_var;
    env.ssh_program = "/usr/bin/ssh";
    env.supervisor_thread = false;
    env.spawn_host = spawn_host;
    env.hosts_ended = hosts_ended;
    runs = std::make_unique<runs::Runs>(std::move(env));
  }

  Item& add(std::string id, std::string kind, std::string command = "/bin/true") {
    Item it;
    it.id = id;
    it.name = "item " + id;
    it.kind = std::move(kind);
    it.command = std::move(command);
    return items[id] = it;
  }
  runs::ItemState state(const std::string& id) { return runs->get_state(id).value_or(runs::ItemState{}); }
  Started& last() { return launcher->started.back(); }
  // One supervisor pass, then its probes and host starts on the pool.
  void pass() {
    runs->supervisor_pass();
    settle();
  }

 private:
  struct Background {
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;
  };
  std::shared_ptr<Background> bg_ = std::make_shared<Background>();
};

}  // namespace tavix::testing

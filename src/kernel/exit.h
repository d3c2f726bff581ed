// The exit sequence: what runs on the main thread when the event loop is
// asked to end. Features add their stop steps into fixed slots; the steps
// run in the slots' order and never prevent the exit; each step reports its
// own problems. PollerHandshake and QuitPost are the two ways a feature
// stops a thread of its own; the feature owns them and its exit step uses
// them.
//
// Threads: ExitSlots are filled during start-up and run on the main thread.
// PollerHandshake and QuitPost are shared with the features' threads and are
// safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/clock.h"
#include "kernel/slots.h"
#include "kernel/startup.h"

namespace tavix::kernel {

// Stop/acknowledge flags shared between the exit sequence and a polling
// thread. The poller calls mark_started() when its start operation runs,
// checks stop_requested() every cycle and calls acknowledge() once it has
// released what it holds; a start operation whose thread could not be
// created acknowledges at once. A poller that never started is not waited for.
class PollerHandshake {
 public:
  void mark_started() { started_.store(true); }
  bool stop_requested() const { return stop_.load(); }
  void acknowledge() { ack_.store(true); }
  bool acknowledged() const { return ack_.load(); }

  struct WaitResult {
    bool acknowledged = false;
    size_t sleeps = 0;  // number of step-long sleeps taken
  };
  // Sets the stop flag, then waits until the acknowledgement or until
  // `limit` has passed since the stop flag was set: the acknowledgement is
  // checked first and again after every `step` of sleep.
  WaitResult stop_and_wait(Clock& clock, std::chrono::milliseconds limit = std::chrono::milliseconds(500),
                           std::chrono::milliseconds step = std::chrono::milliseconds(2));

 private:
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ack_{false};
};

// How to tell a loop thread to end its loop: the thread publishes its quit
// action when it starts. The exit sequence posts it at most once, so a second
// exit request does not post again; nothing is posted for a thread that never
// published one.
class QuitPost {
 public:
  void publish(std::function<void()> quit);
  bool post();  // true when the quit action ran now
  bool posted() const;

 private:
  mutable std::mutex mu_;
  std::function<void()> quit_;
  bool posted_ = false;
};

// The exit steps, in the order they run. A module that is built adds its
// step under its name; names not added are features not built yet.
inline constexpr std::array<std::string_view, 10> kExitOrder = {
    "snapshot_site_windows",     // saves window_state.json
    "cancel_downloads_on_exit",  // active downloads recorded as failed
    "stop_all_runs",             // supervised items and indicator hosts
    "agent_server_stop",         // stops accepting, deletes agent.json
    "stop_edge_threads",         // wheel at the screen edge (first request only)
    "phone_volume_quit",         // "dock-phone-volume": its quit posted once
    "edge_hotkey_stop",          // "dock-edgehotkey": stop and wait for it
    "long_press_stop",           // "dock-longpress": stop and wait for it
    "stop_select_menu",          // stop flag and quit message to its worker
    "mouse_hook_quit",           // "dock-ctx-hook": told once, by the first request
};

static_assert(names_unique(kExitOrder), "an exit step is listed twice");

using ExitFn = std::function<void(Clock&)>;

class ExitSlots : public OrderedSlots<ExitFn, kExitOrder.size()> {
 public:
  ExitSlots() : OrderedSlots(kExitOrder, "exit step") {}
  // Runs the added steps in the fixed order.
  void run_all(Clock& clock) const;
  // Runs one added step now (nothing when it was not added).
  void run(std::string_view name, Clock& clock) const;
};

}  // namespace tavix::kernel

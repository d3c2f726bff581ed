// The exit sequence: what runs on the main thread when the event loop is
// asked to end. It stops the features in a fixed order and never prevents
// the exit; each step reports its own problems.
//
// Threads: run_exit_sequence() runs on the main thread. PollerHandshake and
// QuitPost are shared with the features' threads and are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

#include "app/clock.h"

namespace tavix::app {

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

// The process-wide handshakes and quit posts of the threads the exit
// sequence stops (filled by their features when those start).
PollerHandshake& edge_hotkey_poller();
PollerHandshake& long_press_poller();
QuitPost& phone_volume_quit();
QuitPost& mouse_hook_quit();
std::atomic<bool>& ctx_menu_shutting_down();

// The steps, in order. An empty function is a feature that is not part of
// this build and is skipped.
struct ExitSteps {
  std::function<void()> snapshot_site_windows;     // saves window_state.json
  std::function<void()> cancel_downloads_on_exit;  // active downloads recorded as failed
  std::function<void()> stop_all_runs;             // supervised items and indicator hosts
  std::function<void()> agent_server_stop;         // stops accepting, deletes agent.json
  std::function<void()> stop_edge_threads;         // first call only (the feature's own guard)
  QuitPost* phone_volume = &phone_volume_quit();
  PollerHandshake* edge_hotkey = &edge_hotkey_poller();
  PollerHandshake* long_press = &long_press_poller();
  std::function<void()> stop_select_menu;          // stop flag and quit message to its worker
  std::atomic<bool>* ctx_shutting_down = &ctx_menu_shutting_down();
  QuitPost* mouse_hook = &mouse_hook_quit();
};

void run_exit_sequence(const ExitSteps& steps, Clock& clock);

}  // namespace tavix::app

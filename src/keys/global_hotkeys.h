// The five panel hotkeys (search, clip, files, notebook, vault): grabbing
// their chords on the main thread, what each slot has live or why it has
// not, the settings page's recording of a chord (every hotkey let go, the
// window-menu chord Alt+Space held under the recorded slot's id), and the
// worker thread "dock-hotkey" that runs a slot's panel toggle when its chord
// is pressed.
//
// Threads: the grabs happen on the main thread only: register_slot() calls
// them directly there and posts them from any other thread, waiting at
// most two seconds. Every other function is safe from any thread. The
// status and the capture slot each sit behind their own lock, never held
// together nor across a registration or a wait. The worker takes the
// presses from the grabs itself (no other thread hands them on, so a press
// reaches it as soon as the X server sends it) and runs the toggles one
// after another, in the order of the presses. on_press() only queues a
// message for it. The worker is a platform::LoopThread whose stop closes
// the queue and wakes the grabs; it lives until stop() (the exit) or the
// destructor.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "hotkey/chord.h"
#include "platform/keys.h"
#include "platform/loop_thread.h"
#include "platform/shell.h"
#include "prefs/apply.h"
#include "records/dock.h"
#include "records/prefs.h"

namespace tavix::keys {

inline constexpr std::chrono::milliseconds kRegisterTimeout{2000};
inline constexpr std::string_view kSystemMenuChord = "Alt+Space";
// The slots in their order; their chord texts are prefs::slot_chord.
inline constexpr const auto& kHotkeySlots = prefs::kSlots;
// The slot of a hotkey id (3356..3360), none for any other id.
std::optional<Slot> slot_of_id(std::int64_t id);

struct HotkeyDeps {
  platform::HotkeyGrabs* grabs = nullptr;  // null: there is no dock window to grab on
  platform::Shell* shell = nullptr;        // the posts to the main thread and the settings page
  std::function<AppPrefs()> load_prefs;
  // The slot's panel toggle (the search slot captures its context first);
  // runs on the worker.
  std::function<Status(Slot)> toggle;
  // Whether the caller is the thread the grabs belong to.
  std::function<bool()> on_owner_thread;  // null: the main thread
  std::chrono::milliseconds register_timeout = kRegisterTimeout;
  // Log when each press reached the worker (the latency bench asks for it).
  bool stamp_presses = false;
};

class GlobalHotkeys {
 public:
  explicit GlobalHotkeys(HotkeyDeps deps);
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  // Starts the worker, then registers the five chords from the preferences
  // ("[hotkey] {slot} {e}" for each failure). The error is the whole line
  // "[hotkey] worker not started: {e}"; nothing is registered then.
  Status start();
  // Ends the worker once the presses already taken have run; later presses
  // are ignored. Waits at most LoopThread::kDestroyWait.
  void stop();

  // Grabs the chord under the slot's id (none: only lets the id go). From
  // the main thread directly; from another thread posted and waited for.
  Status register_slot(Slot slot, const std::optional<hotkey::Chord>& chord);
  // register_slot, then the slot's status (pushed to the settings page).
  // Saving a chord for the slot being recorded ends the recording. The
  // error is the bare registration failure.
  Status apply(Slot slot, const std::optional<hotkey::Chord>& chord);
  void register_from_prefs();
  // Lets every id go; the status keeps saying what was live.
  void unregister_all();

  // The settings page records a chord for the slot (on) or stops (off).
  void set_capture(Slot slot, bool on);
  // Ends a recording in progress, re-registering from the preferences;
  // nothing when none is. True when one was ended.
  bool end_capture();
  std::optional<Slot> capturing() const;

  // A grabbed chord was pressed: queues it for the worker (ignored before
  // start() and for ids of no slot).
  void on_press(std::int64_t id);

  void note_save() { saves_.fetch_add(1); }
  // {"search":{"live":…,"error":…},…,"vault":{…},"saves":n}
  std::string status_json() const;

 private:
  struct Msg {
    Slot slot;
    bool captured;
  };
  struct SlotStatus {
    std::string live;
    std::string error;
  };

  void worker();
  void close();
  // Queues the message for a press (the capture is read as it arrives).
  void enqueue(Slot slot);
  void push_status();
  void report_captured(Slot slot);
  bool on_owner_thread() const;

  HotkeyDeps deps_;
  mutable std::mutex status_mu_;
  std::array<SlotStatus, 5> status_{};
  std::atomic<std::uint64_t> saves_{0};
  mutable std::mutex capture_mu_;
  std::optional<Slot> capturing_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Msg> queue_;
  bool closed_ = false;
  std::atomic<bool> started_{false};
  platform::LoopThread worker_;  // last: stopped before the rest goes
};

// Grabs one slot's chord on the main thread: the id is let go first; no
// chord is success; a modifier-only chord, a chord another program holds
// and any other failure give their messages.
Status grab_slot(platform::HotkeyGrabs& grabs, Slot slot, const std::optional<hotkey::Chord>& chord);

}  // namespace tavix::keys

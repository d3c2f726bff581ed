// Pasting into the window that was in front before the clipboard panel
// opened: the panel's show hook remembers that window (none when it was one
// of the program's own listed windows), and after an entry is put back a
// job on the blocking pool brings the window to the front and types Ctrl+V.
//
// Threads: PasteTarget is one atomic word, written by the panel's show
// hook on the main thread and read by the paste command anywhere.
// paste_into_previous_window runs on a blocking thread with its own session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "platform/paste_input.h"
#include "platform/runtime.h"

namespace tavix::clipcapture {

inline constexpr std::chrono::milliseconds kPasteDeadline{300};
inline constexpr std::chrono::milliseconds kPasteRetry{25};

class PasteTarget {
 public:
  // `active` is the window in front, `own` tells the program's listed windows.
  void remember(std::optional<std::uint64_t> active, const std::function<bool(std::uint64_t)>& own) {
    std::uint64_t w = active && !(own && own(*active)) ? *active : 0;
    target_.exchange(w);
  }
  std::uint64_t get() const { return target_.load(); }

 private:
  std::atomic<std::uint64_t> target_{0};
};

// Brings `target` to the front (asking again every 25 ms for at most
// 300 ms) and types Ctrl+V; gives up without a key when the window is gone
// or never comes to the front. Returns whether the keys were typed.
bool paste_into_previous_window(platform::PasteSession& s, std::uint64_t target, Clock& clock);

// Opens a session and pastes with it on the blocking pool, so the caller
// never waits for the window; false when no session could be had or the
// pool refused the job (the program is ending).
bool start_paste(platform::TaskRuntime& runtime, platform::PasteInput& input, std::uint64_t target);

}  // namespace tavix::clipcapture

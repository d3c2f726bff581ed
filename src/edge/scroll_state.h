// The edge wheel's shared state: what the pointer hook reads to decide on a
// wheel notch in the top 5 pixels of a monitor, and what it leaves for the
// volume and brightness threads.
//
// Threads: every field is its own atomic value and nothing here takes a
// lock or allocates, because the hook answers while the pointer is frozen.
// The main thread publishes the monitor table whole (publish_monitors); the
// hook thread keeps the active window current (set_active_window) and runs
// wheel() and slot_state(); the worker threads exchange the pending sums
// and write slot states. A worker's mailbox pointer is set while it runs
// (null: not running, nothing is woken).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "edge/mailbox.h"
#include "records/dock.h"

namespace tavix::edge {

inline constexpr std::int32_t kBand = 5;
inline constexpr std::int32_t kFullscreenSlack = 4;
inline constexpr std::size_t kSlotCount = 8;
inline constexpr std::size_t kMaxMonitors = 16;
inline constexpr std::uint32_t kRetryMs = 30000;
// One wake-up moves a level by at most this many steps.
inline constexpr std::int32_t kMaxSteps = 20;

enum class DdcState : std::uint8_t { Untested = 0, Usable = 1, Unavailable = 2, ReadOnly = 3 };

// A rectangle as four atomics; a reader may see a mix of two writes, which
// the seqlock of the monitor table and the single writer of a slot rule out.
struct AtomicRect {
  std::atomic<std::int32_t> left{0}, top{0}, right{0}, bottom{0};
  Rect load() const { return {left.load(), top.load(), right.load(), bottom.load()}; }
  void store(const Rect& r) {
    left.store(r.left);
    top.store(r.top);
    right.store(r.right);
    bottom.store(r.bottom);
  }
};

struct DdcSlot {
  AtomicRect rect;  // free while left == right
  std::atomic<std::uint8_t> state{0};
  std::atomic<std::uint32_t> last_probe{0};
};

// Slot answers for the hook.
enum class SlotAnswer { Take, Probe, Pass };

class ScrollState {
 public:
  std::atomic<bool> stop{false};
  std::atomic<bool> enabled{false};
  std::atomic<bool> fullscreen_pass{true};
  std::atomic<bool> strip_known{false};
  AtomicRect strip;
  std::atomic<bool> volume_unavailable{false};
  // Set by the hook when a notch (which passes) asks the volume thread to
  // obtain the sound server again after a failure.
  std::atomic<bool> volume_retry{false};
  std::atomic<bool> probe_request{false};
  std::atomic<std::int32_t> pending_volume{0}, pending_brightness{0};
  std::atomic<std::int32_t> last_x{0}, last_y{0};
  std::atomic<Mailbox*> volume_box{nullptr}, brightness_box{nullptr};

  // The main thread's monitor rectangles, published whole on every display
  // change; the hook reads them under a sequence count and retries a read
  // that overlapped a publication.
  void publish_monitors(std::span<const Rect> rects);
  // The monitor nearest to the point in the published table (the one that
  // contains it, else the closest; the earlier one on a tie).
  bool nearest_monitor(std::int32_t x, std::int32_t y, Rect& out) const;

  // The foreground window as the hook thread last saw it.
  void set_active_window(bool present, bool shell, const Rect& r);

  // The pointer hook's question: true swallows the notch.
  bool wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta);

  // Slots: hook side (assigns and retries), and the workers' lookups.
  SlotAnswer slot_state(const Rect& r, std::uint32_t time);
  DdcState ddc_state_of(const Rect& r) const;
  void set_ddc_state(const Rect& r, DdcState s);

  // Ends both workers: sets stop, then quits each running mailbox; a second
  // call does nothing.
  void stop_threads(Mailbox* media);

 private:
  bool fullscreen_on(const Rect& mon) const;
  const DdcSlot* find_slot(const Rect& r) const;

  std::atomic<std::uint32_t> mon_seq_{0};
  std::atomic<std::uint32_t> mon_count_{0};
  std::array<AtomicRect, kMaxMonitors> mons_;
  std::atomic<bool> active_present_{false}, active_shell_{false};
  AtomicRect active_;
  std::atomic<bool> volume_retry_armed_{true};
  std::atomic<std::uint32_t> volume_retry_at_{0};
  std::array<DdcSlot, kSlotCount> slots_;
};

}  // namespace tavix::edge

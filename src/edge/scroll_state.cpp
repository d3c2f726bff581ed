/*
 * Decides for a wheel notch whether the edge wheel swallows it, and leaves swallowed notches as
 * sums for the worker threads. wheel() finds the monitor, rules out points off the top band, on
 * the dock strip or under a fullscreen window, then sends the left half to brightness and the
 * right half to volume. Brightness also depends on a slot per monitor rectangle, whose state the
 * hook and the workers both write. Sums and requests are stored before the mailbox is woken, so
 * the woken thread finds them. Monitor reads retry around a sequence count instead of locking.
 */
#include "edge/scroll_state.h"

#include <algorithm>
#include <limits>

namespace tavix::edge {
namespace {

// Adds in 64 bits and clamps, so a monitor edge near the int32 limit can't overflow: 2147483647 +
// 5 stays 2147483647.
std::int32_t sat_add(std::int32_t a, std::int32_t b) {
  std::int64_t s = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(s, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Distance to the half-open range [lo, hi): for 0 to 1920, 1919 gives 0, 1920 gives 1 and -3 gives
// 3.
std::int64_t axis_gap(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  if (v < lo) return std::int64_t{lo} - v;
  if (v >= hi) return std::int64_t{v} - hi + 1;
  return 0;
}

}  // namespace

void ScrollState::publish_monitors(std::span<const Rect> rects) {
  // Rectangles past the sixteenth are dropped.
  std::size_t n = std::min(rects.size(), kMaxMonitors);
  // Only one thread may publish at a time: a second increment by another writer would make the
  // count even in mid-write.
  mon_seq_.fetch_add(1);  // odd: a publication is under way
  for (std::size_t i = 0; i < n; ++i) mons_[i].store(rects[i]);
  mon_count_.store(static_cast<std::uint32_t>(n));
  mon_seq_.fetch_add(1);
}

// Use out only when this returns true; a pass that is retried may already have written to it.
bool ScrollState::nearest_monitor(std::int32_t x, std::int32_t y, Rect& out) const {
  for (;;) {
    std::uint32_t seq = mon_seq_.load();
    if (seq & 1U) continue;
    std::uint32_t n = mon_count_.load();
    bool found = false;
    std::int64_t best = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      Rect r = mons_[i].load();
      std::int64_t dx = axis_gap(x, r.left, r.right), dy = axis_gap(y, r.top, r.bottom);
      std::int64_t d = dx * dx + dy * dy;
      // The strict comparison keeps the earlier monitor on a tie.
      if (!found || d < best) {
        found = true;
        best = d;
        out = r;
      }
    }
    // An unchanged count proves no publication overlapped this pass; otherwise the rectangles may
    // be mixed and the search starts over.
    if (mon_seq_.load() == seq) return found;
  }
}

void ScrollState::set_active_window(bool present, bool shell, const Rect& r) {
  active_.store(r);
  active_shell_.store(shell);
  active_present_.store(present);
}

// The window may fall short by 4 pixels on each side: on a monitor from 0 to 1920, left up to 4
// and right from 1916 still count. Shell windows never do.
bool ScrollState::fullscreen_on(const Rect& m) const {
  if (!active_present_.load() || active_shell_.load()) return false;
  Rect w = active_.load();
  return w.left <= sat_add(m.left, kFullscreenSlack) && w.top <= sat_add(m.top, kFullscreenSlack) &&
         w.right >= sat_add(m.right, -kFullscreenSlack) && w.bottom >= sat_add(m.bottom, -kFullscreenSlack);
}

bool ScrollState::wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta) {
  if (stop.load() || delta == 0 || !enabled.load()) return false;
  Rect m;
  if (!nearest_monitor(x, y, m)) return false;
  // The nearest monitor need not contain the point, so the horizontal bounds are checked too.
  if (!(m.top <= y && y < sat_add(m.top, kBand) && m.left <= x && x < m.right)) return false;
  if (strip_known.load()) {
    Rect s = strip.load();
    bool outside = x < s.left || x >= s.right || y < s.top || y >= s.bottom;
    if (!outside) return false;
  }
  if (fullscreen_pass.load() && fullscreen_on(m)) return false;
  // The width is taken in 64 bits; a monitor from 1920 to 4480 splits at 3200.
  std::int32_t half = static_cast<std::int32_t>(m.left + (std::int64_t{m.right} - m.left) / 2);
  if (x < half) {
    // No brightness thread: nobody would use the notch, so it passes.
    Mailbox* box = brightness_box.load();
    if (box == nullptr) return false;
    switch (slot_state(m, time)) {
      case SlotAnswer::Take:
        last_x.store(x);
        last_y.store(y);
        pending_brightness.fetch_add(delta);
        box->wake();
        return true;
      case SlotAnswer::Probe:
        last_x.store(x);
        last_y.store(y);
        // The notch passes and is not added to the sum; it only asks for a new probe.
        probe_request.store(true);
        box->wake();
        return false;
      case SlotAnswer::Pass:
        return false;
    }
    return false;
  }
  Mailbox* box = volume_box.load();
  if (volume_unavailable.load()) {
    // At most one notch per 30 s asks the volume thread to try the sound
    // server again (a restarted server comes back); the notch passes.
    if (box != nullptr && (volume_retry_armed_.exchange(false) || time - volume_retry_at_.load() >= kRetryMs)) {
      volume_retry_at_.store(time);
      volume_retry.store(true);
      box->wake();
    }
    return false;
  }
  // Rearmed while volume works, so the first notch after a later failure asks for a retry at once.
  volume_retry_armed_.store(true);
  last_x.store(x);
  last_y.store(y);
  pending_volume.fetch_add(delta);
  if (box != nullptr) box->wake();
  return true;
}

// Answers from the slot of this exact rectangle and changes slots as it goes, so asking twice can
// give different answers.
SlotAnswer ScrollState::slot_state(const Rect& r, std::uint32_t time) {
  for (auto& s : slots_) {
    Rect sr = s.rect.load();
    if (sr.left == sr.right) continue;
    if (!(sr == r)) continue;
    switch (static_cast<DdcState>(s.state.load())) {
      case DdcState::Usable:
        return SlotAnswer::Take;
      case DdcState::Unavailable:
        // The unsigned difference survives a wrap of the time value: 1000 - 4294966296 gives 2000.
        if (time - s.last_probe.load() < kRetryMs) return SlotAnswer::Pass;
        s.last_probe.store(time);
        return SlotAnswer::Probe;
      case DdcState::ReadOnly:
        return SlotAnswer::Pass;
      case DdcState::Untested:
        s.last_probe.store(time);
        // Assumed usable until a worker reports otherwise through set_ddc_state(), so the next
        // notches are taken too.
        s.state.store(static_cast<std::uint8_t>(DdcState::Usable));
        return SlotAnswer::Take;
    }
    return SlotAnswer::Pass;
  }
  for (auto& s : slots_) {
    Rect sr = s.rect.load();
    if (sr.left != sr.right) continue;
    s.last_probe.store(time);
    s.state.store(static_cast<std::uint8_t>(DdcState::Usable));
    // The rectangle is written last because it makes the slot visible to find_slot(), which must
    // not meet an unset state.
    s.rect.store(r);
    return SlotAnswer::Take;
  }
  // All 8 slots belong to other rectangles, so the notch passes.
  return SlotAnswer::Pass;
}

const DdcSlot* ScrollState::find_slot(const Rect& r) const {
  for (const auto& s : slots_) {
    Rect sr = s.rect.load();
    if (sr.left != sr.right && sr == r) return &s;
  }
  return nullptr;
}

DdcState ScrollState::ddc_state_of(const Rect& r) const {
  const DdcSlot* s = find_slot(r);
  return s ? static_cast<DdcState>(s->state.load()) : DdcState::Untested;
}

// A rectangle without a slot is ignored; only slot_state() assigns slots.
void ScrollState::set_ddc_state(const Rect& r, DdcState st) {
  if (const DdcSlot* s = find_slot(r)) const_cast<DdcSlot*>(s)->state.store(static_cast<std::uint8_t>(st));
}

void ScrollState::stop_threads(Mailbox* media) {
  // The exchange lets only the first caller through, and wheel() passes new notches from here on,
  // before the mailboxes quit.
  if (stop.exchange(true)) return;
  if (Mailbox* b = volume_box.load()) b->quit();
  if (Mailbox* b = brightness_box.load()) b->quit();
  if (media != nullptr) media->quit();
}

}  // namespace tavix::edge

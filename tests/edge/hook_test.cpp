/*
 * Exercises the decision made for a wheel notch: pass it on, or take it, add to a pending volume
 * or brightness amount and wake that worker's mailbox. No worker threads run here; the tests play
 * their part by setting availability states, clearing pending amounts and emptying request flags.
 * Time is passed in as a millisecond tick, which lets the 30 s retry rules be tested without
 * waiting. The global allocation operators are replaced to prove that the decision path stays off
 * the heap.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "edge/scroll_state.h"

// Counts allocations while armed, to show the hook's path allocates nothing.
namespace {
// Off except around the calls being measured, so allocations by the test framework and the setup
// are not counted.
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocs{0};
}  // namespace

// Replaces the global operator for the whole test binary; the default array form forwards here, so
// arrays are counted as well.
void* operator new(std::size_t n) {
  if (g_counting.load()) g_allocs.fetch_add(1);
  // malloc(0) may return null, which would look like exhaustion, so at least one byte is
  // requested.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Out of line: inlined into a caller, the optimiser sees free() on what
// operator new returned and reports a mismatched pair.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced too, so that memory from malloc goes back through free
// whichever form the compiler picks.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavix::edge {
namespace {

// Monitor A 2560x1440 at the origin (half at x 1280), B 1920x1080 to its right
// (half at 3520).
const Rect kA{0, 0, 2560, 1440};
const Rect kB{2560, 0, 4480, 1080};

// A state with both features ready to take notches: two monitors, the feature on and a mailbox for
// each worker. The state only points at the mailboxes, so tests can simulate a missing worker by
// setting a pointer to null.
struct HookRig {
  ScrollState st;
  Mailbox vol, bri;
  HookRig() {
    Rect mons[] = {kA, kB};
    st.publish_monitors(mons);
    st.enabled = true;
    st.fullscreen_pass = true;
    st.volume_box = &vol;
    st.brightness_box = &bri;
  }
};

enum class Went { Pass, Volume, Brightness, Probe };

// One notch and its expected outcome. The optional setup alters a fresh rig before the notch is
// sent.
struct Row {
  std::string name;
  std::int32_t x, y, delta;
  Went want;
  std::function<void(HookRig&)> setup = nullptr;
};

TEST(EdgeHook, DecisionTable) {
  // The strip's right edge is exclusive: x 1300 is over it, while x 1400 already counts as beside
  // it.
  auto strip = [](HookRig& r) {
    r.st.strip.store({1200, 0, 1400, 40});
    r.st.strip_known = true;
  };
  auto covering = [](Rect w, bool shell = false) {
    // Captures by value, because the returned function runs long after these parameters are gone.
    return [w, shell](HookRig& r) { r.st.set_active_window(true, shell, w); };
  };
  // The band is the monitor's top five rows, 0 to 4. Each monitor splits at its own middle, which
  // belongs to volume: for B that is 2560 + 1920 / 2 = 3520. A window counts as full screen if its
  // edges are within 4 px of the monitor's, and only on the monitor under the pointer.
  std::vector<Row> rows = {
      {"top row, right half", 1500, 0, 120, Went::Volume},
      {"top + 4 is in the band", 1500, 4, 120, Went::Volume},
      {"top + 5 is not", 1500, 5, 120, Went::Pass},
      {"above the screen", 1500, -1, 120, Went::Pass},
      {"x = half is volume", 1280, 0, 120, Went::Volume},
      {"just left of half", 1279, 0, -120, Went::Brightness},
      {"second monitor, its own halves", 3519, 3, 120, Went::Brightness},
      {"second monitor right half", 3520, 3, 120, Went::Volume},
      {"last column of a monitor", 4479, 0, 120, Went::Volume},
      {"over the dock strip", 1300, 2, 120, Went::Pass, strip},
      {"right of the strip", 1400, 2, 120, Went::Volume, strip},
      {"delta 0", 1500, 0, 0, Went::Pass},
      {"feature off", 1500, 0, 120, Went::Pass, [](HookRig& r) { r.st.enabled = false; }},
      {"after stop", 1500, 0, 120, Went::Pass, [](HookRig& r) { r.st.stop = true; }},
      {"full screen within 4 px", 1500, 0, 120, Went::Pass, covering({4, 4, 2556, 1436})},
      {"5 px short is not full screen", 1500, 0, 120, Went::Volume, covering({5, 0, 2560, 1440})},
      {"the desktop never counts", 1500, 0, 120, Went::Volume, covering({0, 0, 2560, 1440}, true)},
      {"gate off", 1500, 0, 120, Went::Volume,
       [](HookRig& r) {
         r.st.set_active_window(true, false, kA);
         r.st.fullscreen_pass = false;
       }},
      {"full screen on the other monitor", 1500, 0, 120, Went::Volume, covering(kB)},
      {"no brightness thread passes", 100, 0, 120, Went::Pass, [](HookRig& r) { r.st.brightness_box = nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig per row, so pending amounts, wakes and slots cannot leak from one case to the
    // next.
    HookRig r;
    if (row.setup) row.setup(r);
    bool taken = r.st.wheel(row.x, row.y, 1000, row.delta);
    Went went = Went::Pass;
    if (r.st.pending_volume != 0) went = Went::Volume;
    if (r.st.pending_brightness != 0) went = Went::Brightness;
    EXPECT_EQ(went, row.want);
    EXPECT_EQ(taken, row.want == Went::Volume || row.want == Went::Brightness);
    // A taken notch wakes its own worker exactly once, and a passed one wakes nobody.
    EXPECT_EQ(r.vol.wakes(), row.want == Went::Volume ? 1U : 0U);
    EXPECT_EQ(r.bri.wakes(), row.want == Went::Brightness ? 1U : 0U);
    if (taken) {
      EXPECT_EQ(r.st.last_x.load(), row.x);
      EXPECT_EQ(r.st.last_y.load(), row.y);
    }
  }
}

TEST(EdgeHook, SlotsTryOptimisticallyThenRetryEvery30sAcrossTheWrap) {
  // The starting tick 0xFFFFF000 is 4096 ms short of the 32-bit wrap. Adding 29999 gives 25903, so
  // the elapsed time comes out right only with unsigned subtraction.
  HookRig r;
  // First contact: taken (usable until the worker learns otherwise).
  EXPECT_TRUE(r.st.wheel(100, 0, 0xFFFFF000u, 120));
  EXPECT_EQ(r.st.ddc_state_of(kA), DdcState::Usable);
  r.st.set_ddc_state(kA, DdcState::Unavailable);
  // Cleared as a worker would do, so the later zero check shows that passed notches add nothing.
  r.st.pending_brightness = 0;
  // Within 30 s of the last try (the tick count wraps in between): passes.
  EXPECT_FALSE(r.st.wheel(100, 0, 0xFFFFF000u + 29999u, 120));
  EXPECT_FALSE(r.st.probe_request.load());
  // 30 s on: passes too, but asks for a probe, once.
  EXPECT_FALSE(r.st.wheel(100, 0, 0xFFFFF000u + 30000u, 120));
  // exchange reads and clears the request in one step, so a second one would show up below.
  EXPECT_TRUE(r.st.probe_request.exchange(false));
  // One wake for the first taken notch and one for the probe.
  EXPECT_EQ(r.bri.wakes(), 2U);
  // The probe restarted the wait: only 1 ms has gone by since then, not 30001.
  EXPECT_FALSE(r.st.wheel(100, 0, 0xFFFFF000u + 30001u, 120));
  EXPECT_FALSE(r.st.probe_request.load());
  EXPECT_EQ(r.st.pending_brightness.load(), 0);
  // Read-only passes for good.
  r.st.set_ddc_state(kA, DdcState::ReadOnly);
  // Far more than 30 s after the last try, yet a read-only display is still not taken.
  EXPECT_FALSE(r.st.wheel(100, 0, 0x7FFFFFFFu, 120));
}

TEST(EdgeHook, EightSlotsThenTheLeftHalfPasses) {
  ScrollState st;
  // Eight different rectangles use up the slots. A ninth is passed on and reads as Untested, the
  // answer for a monitor without a slot.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(st.slot_state({i * 100, 0, i * 100 + 50, 50}, 0), SlotAnswer::Take) << i;
  EXPECT_EQ(st.slot_state({900, 0, 950, 50}, 0), SlotAnswer::Pass);
  EXPECT_EQ(st.ddc_state_of({900, 0, 950, 50}), DdcState::Untested);
  st.set_ddc_state({900, 0, 950, 50}, DdcState::Usable);  // no slot: nothing happens
  EXPECT_EQ(st.ddc_state_of({900, 0, 950, 50}), DdcState::Untested);
  // An untested slot (after a retry reset) is taken optimistically again.
  st.set_ddc_state({0, 0, 50, 50}, DdcState::Untested);
  EXPECT_EQ(st.slot_state({0, 0, 50, 50}, 5), SlotAnswer::Take);
  EXPECT_EQ(st.ddc_state_of({0, 0, 50, 50}), DdcState::Usable);
}

TEST(EdgeHook, UnavailableVolumeWakesTheThreadAtMostEvery30s) {
  HookRig r;
  r.st.volume_unavailable = true;
  // The first notch asks for a retry at once, even though tick 1000 is itself below 30000. Later
  // waits run from the last request, so 30999 is too early and 31000 is due.
  EXPECT_FALSE(r.st.wheel(1500, 0, 1000, 120));
  EXPECT_TRUE(r.st.volume_retry.exchange(false));
  EXPECT_EQ(r.vol.wakes(), 1U);
  EXPECT_FALSE(r.st.wheel(1500, 0, 1000 + 29999, 120));
  EXPECT_FALSE(r.st.volume_retry.load());
  EXPECT_FALSE(r.st.wheel(1500, 0, 1000 + 30000, 120));
  EXPECT_TRUE(r.st.volume_retry.load());
  EXPECT_EQ(r.vol.wakes(), 2U);
  // Notches passed on during the outage are not saved up for when volume returns.
  EXPECT_EQ(r.st.pending_volume.load(), 0);
  // Back again: notches are taken.
  r.st.volume_unavailable = false;
  EXPECT_TRUE(r.st.wheel(1500, 0, 1000 + 30001, 120));
}

TEST(EdgeHook, StopQuitsEachRunningThreadOnce) {
  HookRig r;
  Mailbox media;
  // A null mailbox stands for a worker that is not running; stopping must skip it and still reach
  // the others.
  r.st.brightness_box = nullptr;
  r.st.stop_threads(&media);
  EXPECT_TRUE(r.vol.take().quit);
  EXPECT_TRUE(media.take().quit);
  EXPECT_FALSE(r.st.wheel(1500, 0, 1, 120));
}

TEST(EdgeHook, WheelAllocatesNothing) {
  HookRig r;
  r.st.strip.store({1200, 0, 1400, 40});
  r.st.strip_known = true;
  // An ordinary window that does not cover the monitor, so the full-screen check runs but does not
  // end the decision early.
  r.st.set_active_window(true, false, {10, 10, 500, 500});
  g_allocs = 0;
  g_counting = true;
  // Results are kept in plain bools and checked after counting stops, since the test macros may
  // allocate themselves.
  bool a = r.st.wheel(1500, 0, 1, 120);
  bool b = r.st.wheel(100, 0, 2, 120);  // assigns a slot
  bool c = r.st.wheel(100, 500, 3, 120);
  g_counting = false;
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(c);
  EXPECT_EQ(g_allocs.load(), 0);
}

TEST(EdgeHook, RepublishedMonitorsReplaceTheOldTable) {
  HookRig r;
  Rect one[] = {Rect{0, 100, 1920, 1180}};
  r.st.publish_monitors(one);
  EXPECT_FALSE(r.st.wheel(1500, 0, 1, 120));  // the old top row is gone
  // The band follows the monitor's top, now y 100, and x 1500 is right of the new middle at 960.
  EXPECT_TRUE(r.st.wheel(1500, 100, 1, 120));
  // An empty list is valid and leaves no monitor to match, so the notch passes.
  r.st.publish_monitors({});
  EXPECT_FALSE(r.st.wheel(1500, 100, 1, 120));
}

}  // namespace
}  // namespace tavix::edge

// The monitors as the desktop reports them, as one snapshot.
//
// Threads: MonitorSource::list() is fresh on the main thread; from another
// thread an implementation may give the last snapshot taken on the main
// thread. primary_first() and nearest_monitor() are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/dock.h"

namespace tavix::platform {

// One monitor of a snapshot (physical pixels, virtual-screen coordinates).
struct MonitorSnap {
  tavix::Rect rect;
  tavix::Rect work;
  std::uint32_t dpi = 96;
  bool primary = false;
  std::string name;  // the output's name ("DP-1"), empty when unknown
  friend bool operator==(const MonitorSnap&, const MonitorSnap&) = default;
};

// Puts the monitor at (0, 0) (or the one the caller found nearest to it)
// first; the others keep their order.
std::vector<MonitorSnap> primary_first(std::vector<MonitorSnap> mons, std::size_t primary_index);

// The monitor that contains the point or, when none does, lies nearest to it
// (the shortest distance to its rectangle; the earlier one on a tie); none
// only when there is no monitor.
std::optional<std::size_t> nearest_monitor(const std::vector<MonitorSnap>& mons, std::int32_t x, std::int32_t y);

// The monitors in snapshot order: the one at (0, 0) first, then the others
// in the desktop's order.
class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  virtual std::vector<MonitorSnap> list() = 0;
  // The DPI of the monitor nearest to the point; 96 when unknown.
  virtual std::uint32_t dpi_at_point(std::int32_t x, std::int32_t y) = 0;
};

}  // namespace tavix::platform

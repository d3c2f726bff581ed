// The brightness half of the edge wheel: DDC/CI brightness (VCP 0x10) of the
// monitor under the last notch, and the probe behind the settings page's
// status rows.
//
// Threads: BrightnessWorker runs on "dock-edge-bri" alone and owns its
// monitor table; probe_monitors() runs on the blocking pool and keeps
// nothing open. Both talk to the displays through DdcBus (the ddcutil
// program in the program, a fake in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/edge_ports.h"
#include "edge/scroll_state.h"
#include "core/clock.h"

namespace tavix::edge {

using platform::DdcDisplay;
using platform::VcpReading;
using platform::DdcBus;

inline constexpr std::int32_t kBrightnessStep = 24;
inline constexpr std::chrono::milliseconds kWriteSpacing{60};
inline constexpr std::chrono::milliseconds kSettle{120};
inline constexpr std::size_t kMaxPhysical = 8;

// A monitor as the desktop names it (its RandR output).
struct NamedMonitor {
  Rect rect;
  std::string output;
  bool primary = false;
};

struct PhysMonitorInfo {
  int bus = -1;
  std::string description;
  std::uint32_t minimum = 0, current = 0, maximum = 0;
};

// The DDC/CI display on this monitor with a usable brightness range.
Result<PhysMonitorInfo> read_brightness(DdcBus& bus, const std::string& output);

// "(left, top, right, bottom)".
std::string rect_text(const Rect& r);

struct MonitorStatus {
  std::string name;
  Rect rect;
  bool primary = false;
  bool ok = false;
  std::string note;
};

// Probes every monitor; with retry each monitor's slot is first reset to
// untested. Never marks a monitor unavailable or read-only.
std::vector<MonitorStatus> probe_monitors(ScrollState& st, DdcBus& bus, const std::vector<NamedMonitor>& mons,
                                          bool retry);

class BrightnessWorker {
 public:
  // show: the card's "show a level" (brightness); may be empty.
  BrightnessWorker(ScrollState& st, DdcBus& bus, Clock& clock,
                   std::function<std::vector<NamedMonitor>()> monitors, std::function<void(std::int32_t)> show);
  void on_wake();
  std::size_t table_size() const { return table_.size(); }

 private:
  struct Entry {
    Rect rect;
    int bus = -1;
    std::uint32_t no_effect = 0;
  };
  void drop(const Rect& r);

  ScrollState& st_;
  DdcBus& bus_;
  Clock& clock_;
  std::function<std::vector<NamedMonitor>()> monitors_;
  std::function<void(std::int32_t)> show_;
  std::vector<Entry> table_;
  Clock::time_point last_write_;
};

}  // namespace tavix::edge

// The volume half of the edge wheel: the worker that turns the pending wheel
// delta into a new level of the default playback device.
//
// Threads: VolumeWorker runs on "dock-edge-run" alone and owns the sound
// device it holds; it reads and exchanges the shared ScrollState. The sound
// server sits behind AudioPort (PulseAudio in the program, a fake in tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/edge_ports.h"
#include "edge/scroll_state.h"
#include "core/clock.h"

namespace tavix::edge {

using platform::AudioDevice;
using platform::AudioOpenError;
using platform::AudioPort;

inline constexpr std::int32_t kVolumeStep = 60;
inline constexpr std::chrono::seconds kDeviceReuse{2};

// The text of a failed attempt, as the log line carries it.
std::string audio_open_text(const AudioOpenError& e);

// Round, saturate to 32 bits, NaN to 0.
std::int32_t percent_of(double fraction);

class VolumeWorker {
 public:
  // show: the card's "show a level" (volume); may be empty.
  VolumeWorker(ScrollState& st, AudioPort& port, Clock& clock, std::function<void(std::int32_t)> show);
  // One wake-up: consumes the pending sum (and a retry request).
  void on_wake();

 private:
  AudioDevice* device();
  ScrollState& st_;
  AudioPort& port_;
  Clock& clock_;
  std::function<void(std::int32_t)> show_;
  std::unique_ptr<AudioDevice> device_;
  Clock::time_point got_{};
};

}  // namespace tavix::edge

/*
 * Turns accumulated wheel movement into volume changes, one percent per full step. A wake-up takes
 * the whole pending sum from the shared ScrollState, puts back what falls short of a step, then
 * reads, writes and shows the level. An opened device is reused briefly, but a failed read or
 * write drops it, so the next attempt opens a new one.
 */
#include "edge/volume.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::edge {

std::string audio_open_text(const AudioOpenError& e) {
  switch (e.stage) {
    case AudioOpenError::Stage::Connect:
      return tr_fmt("MMDeviceEnumerator 起不来：{e}", {{"e", e.error}});
    case AudioOpenError::Stage::DefaultSink:
      return tr_fmt("没有默认放音设备：{e}", {{"e", e.error}});
    case AudioOpenError::Stage::Volume:
      break;
  }
  return tr_fmt("拿不到音量接口：{e}", {{"e", e.error}});
}

std::int32_t percent_of(double fraction) {
  double v = std::round(fraction * 100.0);
  // NaN fails both range comparisons below, and casting it or an out-of-range double to an integer
  // is undefined, so all three tests come before the cast.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

VolumeWorker::VolumeWorker(ScrollState& st, AudioPort& port, Clock& clock,
                           std::function<void(std::int32_t)> show)
    : st_(st), port_(port), clock_(clock), show_(std::move(show)) {}

AudioDevice* VolumeWorker::device() {
  auto now = clock_.now();
  // The age counts from the opening, not from the last use, so steady scrolling still reopens the
  // device.
  if (device_ && now - got_ < kDeviceReuse) {
    st_.volume_unavailable.store(false);
    return device_.get();
  }
  device_.reset();
  AudioOpenError why;
  device_ = port_.open(why);
  if (!device_) {
    st_.volume_unavailable.store(true);
    log_line("edge", "音量：" + audio_open_text(why));
    return nullptr;
  }
  got_ = now;
  st_.volume_unavailable.store(false);
  return device_.get();
}

void VolumeWorker::on_wake() {
  bool retry = st_.volume_retry.exchange(false);
  std::int32_t d = st_.pending_volume.exchange(0);
  if (d == 0 && !retry) return;
  std::int32_t steps = d / kVolumeStep;
  // Added rather than stored, so wheel movement that arrived since the exchange survives. With d =
  // -150, steps is -2 and -30 goes back.
  if (std::int32_t rest = d - kVolumeStep * steps; rest != 0) st_.pending_volume.fetch_add(rest);
  if (steps == 0) {
    // Less than one step; a retry still tries to reach the server now.
    if (retry) device();
    return;
  }
  AudioDevice* dev = device();
  if (dev == nullptr) return;
  auto scalar = dev->level();
  if (!scalar.ok()) {
    device_.reset();
    log_line("edge", "读音量失败：" + scalar.error());
    return;
  }
  std::int32_t level = percent_of(*scalar);
  steps = std::clamp(steps, -kMaxSteps, kMaxSteps);
  std::int64_t next = std::clamp<std::int64_t>(std::int64_t{level} + steps, 0, 100);
  if (!dev->set_level(static_cast<double>(next) / 100.0).ok()) {
    device_.reset();
    log_line("edge", "写音量失败");
    return;
  }
  // Only an upward turn of at least one step unmutes, and only after the new level is set.
  if (d >= kVolumeStep) {
    auto m = dev->muted();
    if (m.ok() && *m) (void)dev->set_muted(false);
  }
  if (show_) show_(static_cast<std::int32_t>(next));
}

}  // namespace tavix::edge

// The computer's master volume as the phone sees it: the thread
// "dock-phone-volume", which alone talks to the sound server's default sink,
// reads it once a second, publishes the state for GET /phone/volume, pushes
// it to the phones when it changed, and carries out the phone's requests to
// set the level and to toggle mute.
//
// Threads:
//  - VolumeEndpoint belongs to the volume thread: the device it holds, its
//    cache instants and its failure flag are touched nowhere else.
//  - PhoneVolume: start() and quit() run on the main thread (the start and
//    exit slots). set_level(), toggle_mute(), state() and running() are safe
//    from any thread (the phone server's connection threads). The push runs
//    on the volume thread with no lock of this file held, so it may lock the
//    client table and the connection writers.
//  - Requests reach the thread only through its queue. A request made while
//    the loop is not running (before it started, after it ended, or when it
//    could not start) is dropped; nothing is reported back.
//  - Not promised: that a phone connecting later is sent the current state;
//    it reads GET /phone/volume until the state changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "phone/hooks.h"
#include "platform/edge_ports.h"
#include "platform/loop_thread.h"

namespace tavix::phone {

// VolumeState (phone/hooks.h): level 0..100, muted, available (the default
// sink could be read); its value form answers GET /phone/volume.

// {"level":35,"muted":false,"available":true}: the text compared for change
// and handed to the push.
std::string volume_push_json(const VolumeState& s);

// A sound server's failure as the log shows it: "text (0x0000000C)", or the
// code alone when there is no text.
std::string volume_failure_text(const std::string& text, std::uint32_t code);

// The level of a device's scalar: times 100, halves away from zero, NaN 0,
// clamped to 0..100.
std::int32_t volume_level_of(double scalar);

struct VolumeRequest {
  bool toggle = false;    // toggle mute; else set the level
  std::int32_t level = 0; // already clamped to 0..100
};

inline constexpr std::chrono::seconds kVolumeDeviceReuse{2};
inline constexpr std::chrono::seconds kVolumeRetryAfter{10};
inline constexpr std::chrono::milliseconds kVolumeTick{1000};

// The loop's work on the sink: one call per timer tick or per request.
class VolumeEndpoint {
 public:
  using Publish = std::function<void(const VolumeState&)>;
  VolumeEndpoint(platform::AudioPort& port, Clock& clock, Publish publish);

  // Reads the sink and publishes what it read (or the unavailable state).
  void tick();
  // Carries out one request; the loop ticks after it.
  void handle(const VolumeRequest& r);

 private:
  platform::AudioDevice* read_volume();
  void forget();
  void log_once();

  platform::AudioPort& port_;
  Clock& clock_;
  Publish publish_;
  std::unique_ptr<platform::AudioDevice> device_;
  std::optional<Clock::time_point> got_at_, failed_at_;
  std::optional<std::string> error_;
  bool logged_ = false;
};

struct PhoneVolumeDeps {
  platform::AudioPort* port = nullptr;  // null: every read fails ("no sound server")
  Clock* clock = nullptr;               // null: the real clock
  // The volume changed: the push form, to the phones. May be empty.
  std::function<void(const std::string& push_json)> push;
  std::chrono::milliseconds tick = kVolumeTick;
};

class PhoneVolume {
 public:
  explicit PhoneVolume(PhoneVolumeDeps deps);
  ~PhoneVolume();  // stops the thread and waits for it (LoopThread's limit)
  PhoneVolume(const PhoneVolume&) = delete;
  PhoneVolume& operator=(const PhoneVolume&) = delete;

  // Starts "dock-phone-volume"; not waited for. A thread that cannot be
  // made is logged and the phone goes without volume control.
  void start();
  // Asks the loop to end (the exit); not waited for.
  void quit();

  void set_level(std::int32_t level);  // clamped to 0..100
  void toggle_mute();
  VolumeState state() const;
  bool running() const { return running_.load(); }

 private:
  void run(const platform::StopToken& token);
  void post(const VolumeRequest& r);
  void publish(const VolumeState& s);

  PhoneVolumeDeps deps_;
  Clock& clock_;
  std::atomic<bool> running_{false};

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<VolumeRequest> queue_;
  bool quit_ = false;

  mutable std::mutex state_mu_;
  VolumeState state_;
  std::mutex pushed_mu_;
  std::string last_pushed_;

  platform::LoopThread thread_;  // last: it goes first
};

}  // namespace tavix::phone

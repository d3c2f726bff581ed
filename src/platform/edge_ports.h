// The ports of the edge wheel and the media session: the sound server's
// default sink, the displays' DDC/CI bus and the media players on the
// session bus. src/platform/gtk implements them (libpulse, the ddcutil
// program, GDBus); tests give fakes.
//
// Threads: each port is used by one worker thread at a time (the volume,
// brightness and media threads); the DDC/CI bus may also be used by the
// status probe on the blocking pool, so its implementation keeps no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/osd.h"

namespace tavix::platform {

// The default sink of one connection to the sound server.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The mean channel volume over the normal volume (1.0 at 100 %).
  virtual Result<double> level() = 0;
  // Scales every channel so that the mean becomes this fraction.
  virtual Status set_level(double fraction) = 0;
  virtual Result<bool> muted() = 0;
  virtual Status set_muted(bool muted) = 0;
  // The sound server's code of the last call that failed (0: none known),
  // for a log line that names it beside the text.
  virtual std::uint32_t error_code() const { return 0; }
};

// Where obtaining the device failed, and the system's text.
struct AudioOpenError {
  enum class Stage { Connect, DefaultSink, Volume } stage = Stage::Connect;
  std::string error;
  std::uint32_t code = 0;  // the sound server's code; 0 when it gave none
};

class AudioPort {
 public:
  virtual ~AudioPort() = default;
  virtual std::unique_ptr<AudioDevice> open(AudioOpenError& why) = 0;
};

// One display the DDC/CI tool found: its I2C bus (the handle) and the DRM
// connector it hangs on ("card0-DP-1").
struct DdcDisplay {
  int bus = -1;
  std::string connector;
  std::string description;
};

struct VcpReading {
  std::uint32_t current = 0;
  std::uint32_t maximum = 0;
};

class DdcBus {
 public:
  virtual ~DdcBus() = default;
  virtual Result<std::vector<DdcDisplay>> detect() = 0;
  virtual Result<VcpReading> read(int bus) = 0;
  virtual Status write(int bus, std::uint32_t value) = 0;
};

// One player as the bus reports it; a field it could not give stays empty.
struct PlayerReading {
  std::optional<std::string> status;  // "Playing", "Paused", "Stopped"
  std::string title, album, desktop_entry, art_url;
  std::vector<std::string> artists;
  std::optional<std::int64_t> position_us, length_us;
};

// The session bus side. Every call waits at most 2 s; expiry is a failure.
class MprisPort {
 public:
  virtual ~MprisPort() = default;
  // Connects to the session bus (the "manager").
  virtual Status connect() = 0;
  // The bus names "org.mpris.MediaPlayer2.*"; a failure drops the manager.
  virtual Result<std::vector<std::string>> players() = 0;
  virtual Result<std::string> status(const std::string& player) = 0;
  virtual PlayerReading read(const std::string& player) = 0;
  // 0 previous, 1 play or pause, 2 next.
  virtual Status transport(const std::string& player, int which) = 0;
};

struct EdgePorts {
  std::unique_ptr<AudioPort> audio;  // null: the volume half stays off
  // A connection of its own for the phone's volume thread, which runs beside
  // the edge wheel's (a port serves one thread). Null: the phone never sees
  // the volume.
  std::unique_ptr<AudioPort> phone_audio;
  std::unique_ptr<DdcBus> ddc;       // null: no brightness
  std::unique_ptr<MprisPort> mpris;  // null: no media session
  OsdFactory osd;                    // empty: no on-screen card
};

}  // namespace tavix::platform

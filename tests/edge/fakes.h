// Fake sound server and DDC/CI bus for the edge wheel's workers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edge/brightness.h"
#include "edge/volume.h"

namespace tavix::edge::testing {

// State of the pretend sink. It lives in the port, not in an opened device, so level and mute
// survive a reopen and tests can change them at any time.
struct FakeSink {
  double level = 0.5;
  bool muted = false;
  bool fail_read = false, fail_write = false;
  int opens = 0;
};

class FakeAudioPort : public AudioPort {
 public:
  FakeSink sink;
  std::optional<AudioOpenError> fail;  // the next opens fail like this
  // Failed attempts are counted in opens too. The failure stays in force until the test clears
  // fail.
  std::unique_ptr<AudioDevice> open(AudioOpenError& why) override {
    ++sink.opens;
    if (fail) {
      why = *fail;
      return nullptr;
    }
    return std::make_unique<Dev>(sink);
  }

 private:
  struct Dev : AudioDevice {
    explicit Dev(FakeSink& s) : s(s) {}
    // Refers to the port's sink, so a device must not outlive the port that opened it.
    FakeSink& s;
    Result<double> level() override {
      if (s.fail_read) return err("read refused");
      return s.level;
    }
    Status set_level(double f) override {
      // A refused write leaves the old level in place. The failure switches affect the level only;
      // mute calls succeed regardless.
      if (s.fail_write) return err("write refused");
      s.level = f;
      return {};
    }
    Result<bool> muted() override { return s.muted; }
    Status set_muted(bool m) override {
      s.muted = m;
      return {};
    }
  };
};

// One display per bus; a write sticks unless the display ignores writes.
struct FakeDisplay {
  std::string connector;
  std::string description = "DELL U2720Q";
  std::uint32_t current = 50, maximum = 100;
  bool ignores_writes = false, fails_read = false, fails_write = false;
};

// Displays are keyed by bus number, so detect lists them in ascending bus order. Reading or
// writing a bus that is not in the map fails like a display that does not answer.
class FakeDdcBus : public DdcBus {
 public:
  std::map<int, FakeDisplay> displays;
  std::optional<std::string> detect_error;
  // Values from writes that reported success, including those the display then ignored; failed
  // writes leave no entry.
  std::vector<std::uint32_t> writes;
  int detects = 0;
  Result<std::vector<DdcDisplay>> detect() override {
    ++detects;
    if (detect_error) return err(*detect_error);
    std::vector<DdcDisplay> out;
    for (auto& [bus, d] : displays) out.push_back({bus, d.connector, d.description});
    return out;
  }
  Result<VcpReading> read(int bus) override {
    auto it = displays.find(bus);
    if (it == displays.end() || it->second.fails_read) return err("no answer");
    return VcpReading{it->second.current, it->second.maximum};
  }
  Status write(int bus, std::uint32_t v) override {
    auto it = displays.find(bus);
    if (it == displays.end() || it->second.fails_write) return err("write failed");
    writes.push_back(v);
    // With ignores_writes the call still succeeds but current keeps its old value, so only reading
    // back reveals it.
    if (!it->second.ignores_writes) it->second.current = v;
    return {};
  }
};

}  // namespace tavix::edge::testing

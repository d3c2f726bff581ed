// Published run states of items and the status of one global-hotkey slot.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "records/codec.h"

namespace tavix {

struct RunState {
  bool running = false;
  bool starting = false;
  bool healthy = false;
  std::uint16_t port = 0;
  std::string url;
  bool open = false;
  std::string error;
  std::string color;
  bool blink = false;
  std::string text;
  std::uint64_t updatedAt = 0;
  friend bool operator==(const RunState&, const RunState&) = default;
};

// item id -> run state (list_item_states, window.__states).
using RunStateMap = std::map<std::string, RunState>;

struct HotkeySlotStatus {
  std::string live = "off";
  std::string error;
  friend bool operator==(const HotkeySlotStatus&, const HotkeySlotStatus&) = default;
};

}  // namespace tavix

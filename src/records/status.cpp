/*
 * Describes RunState and HotkeySlotStatus as tables of names and member pointers, then places the
 * codecs for both and for the map of run states. The specializations stand ahead of the macro
 * lines because C++ requires an explicit specialization to be declared before any use that would
 * instantiate it.
 */
#include "records/status.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<RunState> {
  static constexpr std::string_view name = "RunState";
  static constexpr auto fields = std::make_tuple(
      field("running", &RunState::running), field("starting", &RunState::starting),
      field("healthy", &RunState::healthy), field("port", &RunState::port),
      field("url", &RunState::url), field("open", &RunState::open),
      field("error", &RunState::error), field("color", &RunState::color),
      field("blink", &RunState::blink), field("text", &RunState::text),
      field("updatedAt", &RunState::updatedAt));
  static RunState base() { return {}; }
};

template <>
struct Schema<HotkeySlotStatus> {
  static constexpr std::string_view name = "HotkeySlotStatus";
  static constexpr auto fields = std::make_tuple(field("live", &HotkeySlotStatus::live),
                                                 field("error", &HotkeySlotStatus::error));
  // The base is not all empty: `live` starts as "off" through its member initializer.
  static HotkeySlotStatus base() { return {}; }
};

}  // namespace rec

// The map goes by its alias, as the preprocessor would take the comma in its written-out type for
// an argument separator.
TAVIX_RECORD_CODECS(RunState)
TAVIX_RECORD_CODECS(RunStateMap)
TAVIX_RECORD_CODECS(HotkeySlotStatus)

}  // namespace tavix

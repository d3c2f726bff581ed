// The dock placement commands:
//   list_screens     sync   {}                         -> [{index, primary, x, y, w, h}]
//   get_dock_target  sync   {}                         -> {edge, monitor}
//   set_dock_target  async  {edge: "right"|"left", monitor: unsigned} -> null
//   set_dock_height  sync   {height: number}           -> null
// set_dock_target asks the main thread to move the bar, waits for its
// answer, and then records the placement in settings.json.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kernel/commands.h"
#include "dock/bar.h"
#include "dock/services.h"

namespace tavix::dock {

struct DockCommandDeps {
  std::function<DockBar*()> bar;  // nullptr until the bar exists
  PlacementStore placement;
};

void register_dock_commands(kernel::CommandTable& t, DockCommandDeps deps);

// The compact JSON text of list_screens for a snapshot, members in the
// order index, primary, x, y, w, h.
std::string screens_json(const std::vector<MonitorSnap>& snap);

}  // namespace tavix::dock

// Saving the whole preferences record and bringing the running features in
// line with it, in one fixed order.
//
// The order is kernel/apply_steps.h's; which steps a change runs is the
// table in apply.cpp. The built-in steps are set by builtin_apply_steps();
// every other step belongs to a feature, which sets its body when it
// installs (before any command runs). A step without a body is skipped.
// Every step after the write is best-effort: none can make the save fail.
//
// Threads: save_prefs() runs on its caller's thread (the main thread for
// the page command, a connection thread for the agent API). Registration
// happens once, before commands or threads run; afterwards the table is
// only read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/apply_steps.h"
#include "kernel/commands.h"
#include "core/result.h"
#include "hotkey/chord.h"
#include "prefs/prefs_file.h"
#include "records/dock.h"

namespace tavix::prefs {

using kernel::apply_step_name;
using kernel::ApplyContext;
using kernel::ApplyStep;
using kernel::ApplySteps;
using kernel::kApplyStepCount;

// The panel hotkey slots in their order, with their preference keys: the
// one place that maps a slot to its chord text, for reading and for writing.
inline constexpr std::array<Slot, 5> kSlots = {Slot::Search, Slot::Clip, Slot::Files, Slot::Notebook, Slot::Vault};
const std::string& slot_chord(const AppPrefs& p, Slot s);
std::string& slot_chord(AppPrefs& p, Slot s);

// The slots whose chord text differs, in slot order, each with its new chord
// (none when the new text does not parse, e.g. "off"): what the Hotkeys
// step registers anew.
std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> changed_hotkey_slots(const AppPrefs& old,
                                                                                const AppPrefs& now);

// A table with the built-in steps (theme flag, broadcast, language, the
// sign-in entry, the three panel relayouts) and no feature step.
ApplySteps builtin_apply_steps();
void set_builtin_apply_steps(ApplySteps& steps);

// Runs every step whose condition holds for the change, in order.
void run_apply_steps(const ApplySteps& steps, const ApplyContext& c);

// Stores the whole record and applies it: sanitise, write under the
// preferences lock, then the steps. The error is the write's text; then no
// feature was touched.
Status save_prefs(const kernel::AppHandle& app, const AppPrefs& p, const ApplySteps& steps);
Status save_prefs(const kernel::AppHandle& app, const AppPrefs& p);  // the program's steps

// The same for writers that change some keys of the stored record (the
// agent's merge, the phone switches): `change` runs under the lock on the
// stored record, so no concurrent writer's field is lost.
Status save_prefs_with(const kernel::AppHandle& app, const std::function<void(AppPrefs&)>& change,
                       const ApplySteps& steps);

}  // namespace tavix::prefs

// Saving the whole preferences record and bringing the running features in
// line with it, in one fixed order.
//
// The order is the table in apply.cpp and nowhere else. Steps marked
// built-in are done here; every other step belongs to a feature, which
// registers its body with ApplySteps::set() during start-up (before any
// command runs). A step without a body is skipped. Every step after the
// write is best-effort: none can make the save fail.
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

#include "app/commands.h"
#include "core/result.h"
#include "hotkey/chord.h"
#include "prefs/prefs_file.h"

namespace tavix::prefs {

// The steps, in the order they run after a save.
enum class ApplyStep : uint8_t {
  Theme,           // built-in: the theme preference flag
  Backdrops,       // the dock's and panels' backdrops for the effective theme
  Broadcast,       // built-in: broadcast_prefs
  Language,        // built-in: the English flag, and the pages when it flips
  AgentServer,     // keep/stop/start the agent API
  PhoneServer,     // keep/stop/start the phone server
  MediaLibServer,  // keep/stop/(re)start the media library's web server
  FullScreen,      // hide-on-fullscreen flag, waking the watch when it flips
  CtxMenu,         // the context menu re-reads its settings
  SelectMenu,      // the select menu re-reads its settings
  EdgeScroll,      // edge scroll re-reads its settings
  EdgeHotkey,      // edge hotkeys re-read their settings
  LongPress,       // long press re-reads its settings
  Autostart,       // built-in, when "autostart" changed
  SearchSheet,     // built-in relayout of "search", when "searchWidth" changed
  DockStyle,       // when "dockStyle" changed
  Hotkeys,         // when one of the five panel chords changed
  FilePanel,       // built-in relayout of "filesearch", when "filePreview" changed
  NotebookPanel,   // built-in relayout of "notebook", when "notebookRail" changed
};
inline constexpr size_t kApplyStepCount = 19;

std::string_view apply_step_name(ApplyStep s);

struct ApplyContext {
  const app::AppHandle& app;
  const AppPrefs& old;  // as stored before the change
  const AppPrefs& now;  // as written
};

// The panel hotkey slots in their order, with their preference keys.
enum class Slot : uint8_t { Search, Clip, Files, Notebook, Vault };
inline constexpr std::array<Slot, 5> kSlots = {Slot::Search, Slot::Clip, Slot::Files, Slot::Notebook, Slot::Vault};
const std::string& slot_chord(const AppPrefs& p, Slot s);

// The slots whose chord text differs, in slot order, each with its new chord
// (none when the new text does not parse, e.g. "off"): what the Hotkeys
// step registers anew.
std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> changed_hotkey_slots(const AppPrefs& old,
                                                                                const AppPrefs& now);

class ApplySteps {
 public:
  using Body = std::function<void(const ApplyContext&)>;
  // Re-places an open panel for the current preferences; a panel without a
  // window succeeds without doing anything.
  using Relayout = std::function<Status(const app::AppHandle&, std::string_view label)>;
  // Writes or removes the sign-in start entry.
  using Autostart = std::function<Status(bool on)>;

  // The built-in steps installed, every feature step empty.
  ApplySteps();
  // The built-in bodies refer to this object.
  ApplySteps(const ApplySteps&) = delete;
  ApplySteps& operator=(const ApplySteps&) = delete;

  void set(ApplyStep step, Body body);
  void set_relayout(Relayout r) { relayout_ = std::move(r); }
  void set_autostart(Autostart a) { autostart_ = std::move(a); }

  // Runs every step whose condition holds, in the table's order.
  void run_all(const ApplyContext& c) const;
  // Runs one step's body (the one-field writers' after-steps).
  void run(ApplyStep step, const ApplyContext& c) const;
  Status relayout(const app::AppHandle& app, std::string_view label) const;

 private:
  std::array<Body, kApplyStepCount> bodies_;
  Relayout relayout_;
  Autostart autostart_;
};

// The program's steps (features register theirs here at start-up).
ApplySteps& apply_steps();

// Stores the whole record and applies it: sanitise, write under the
// preferences lock, then the steps. The error is the write's text; then no
// feature was touched.
Status save_prefs(const app::AppHandle& app, const AppPrefs& p, const ApplySteps& steps = apply_steps());

// The same for writers that change some keys of the stored record (the
// agent's merge, the phone switches): `change` runs under the lock on the
// stored record, so no concurrent writer's field is lost.
Status save_prefs_with(const app::AppHandle& app, const std::function<void(AppPrefs&)>& change,
                       const ApplySteps& steps = apply_steps());

}  // namespace tavix::prefs

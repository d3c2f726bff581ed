// The steps that bring the running features in line with the preferences
// after a save, in one fixed order. Features put their bodies into the
// slots when they install; the preferences module runs them (prefs/apply.h
// decides which run for a given change). A step without a body is skipped.
//
// Threads: bodies are set during start-up, before commands or threads run;
// afterwards the table is only read, from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "kernel/commands.h"
#include "records/prefs.h"

namespace tavix::kernel {

// The steps, in the order they run after a save.
enum class ApplyStep : uint8_t {
  Theme,           // the theme preference flag
  Backdrops,       // the dock's and panels' backdrops for the effective theme
  Broadcast,       // broadcast_prefs
  Language,        // the English flag, and the pages when it flips
  AgentServer,     // keep/stop/start the agent API
  PhoneServer,     // keep/stop/start the phone server
  MediaLibServer,  // keep/stop/(re)start the media library's web server
  FullScreen,      // hide-on-fullscreen flag, waking the watch when it flips
  CtxMenu,         // the context menu re-reads its settings
  SelectMenu,      // the select menu re-reads its settings
  EdgeScroll,      // edge scroll re-reads its settings
  EdgeHotkey,      // edge hotkeys re-read their settings
  LongPress,       // long press re-reads its settings
  Autostart,       // when "autostart" changed
  SearchSheet,     // relayout of "search", when "searchWidth" changed
  DockStyle,       // when "dockStyle" changed
  Hotkeys,         // when one of the five panel chords changed
  FilePanel,       // relayout of "filesearch", when "filePreview" changed
  NotebookPanel,   // relayout of "notebook", when "notebookRail" changed
};
inline constexpr size_t kApplyStepCount = 19;

inline constexpr std::array<std::string_view, kApplyStepCount> kApplyStepNames = {
    "theme",       "backdrops",   "broadcast",   "language",  "agent-server", "phone-server", "medialib-server",
    "fullscreen",  "ctx-menu",    "select-menu", "edge-scroll", "edge-hotkey", "long-press",  "autostart",
    "search-sheet", "dock-style", "hotkeys",     "file-panel", "notebook-panel"};

std::string_view apply_step_name(ApplyStep s);

class ApplySteps;

struct ApplyContext {
  const AppHandle& app;
  const AppPrefs& old;  // as stored before the change
  const AppPrefs& now;  // as written
  const ApplySteps& steps;
};

class ApplySteps {
 public:
  using Body = std::function<void(const ApplyContext&)>;
  // Re-places an open panel for the current preferences; a panel without a
  // window succeeds without doing anything.
  using Relayout = std::function<Status(const AppHandle&, std::string_view label)>;
  // Writes or removes the sign-in start entry.
  using Autostart = std::function<Status(bool on)>;

  void set(ApplyStep step, Body body) { bodies_[static_cast<size_t>(step)] = std::move(body); }
  void set_relayout(Relayout r) { relayout_ = std::move(r); }
  void set_autostart(Autostart a) { autostart_ = std::move(a); }

  // Runs one step's body, when it has one.
  void run(ApplyStep step, const ApplyContext& c) const {
    if (const Body& b = bodies_[static_cast<size_t>(step)]) b(c);
  }
  Status relayout(const AppHandle& app, std::string_view label) const {
    return relayout_ ? relayout_(app, label) : Status{};
  }
  Status autostart(bool on) const { return autostart_ ? autostart_(on) : Status{}; }

 private:
  std::array<Body, kApplyStepCount> bodies_;
  Relayout relayout_;
  Autostart autostart_;
};

}  // namespace tavix::kernel

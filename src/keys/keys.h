// The key features together, as the program owns them: the panel hotkeys,
// the edge chords, the long press and the text-field sampler that the long
// press and the search panel ask.
//
// Threads: built and destroyed on the main thread; the members say what
// each is safe from. stop_threads() (the exit) and the destructor stop and
// join every thread it started; a second stop waits for nothing.
#pragma once

#include <atomic>

#include <filesystem>
#include <functional>
#include <vector>

#include "keys/edge_hotkeys.h"
#include "keys/global_hotkeys.h"
#include "keys/long_press.h"
#include "keys/sampler.h"
#include "platform/accessibility.h"
#include "platform/keys.h"
#include "platform/monitors.h"

namespace tavix::keys {

struct KeysDeps {
  platform::HotkeyGrabs* grabs = nullptr;
  platform::InputDevice* input = nullptr;
  platform::Accessibility* a11y = nullptr;
  platform::Shell* shell = nullptr;
  std::function<std::vector<platform::MonitorSnap>()> monitors;
  std::filesystem::path config;  // prefs.json's folder
  Clock* clock = nullptr;
  std::function<Status(Slot)> toggle;
  std::function<bool()> on_owner_thread;  // null: the main thread
  bool stamp_hotkey_presses = false;      // HotkeyDeps::stamp_presses
};

class Keys {
 public:
  explicit Keys(KeysDeps deps);

  AppPrefs load_prefs() const;

  // The settings page starts or stops recording a chord for an edge hotkey:
  // the program's hotkeys are released meanwhile, and registered again from
  // the preferences when it stops. Main thread.
  void set_edge_capture(bool on);
  bool edge_capture() const { return edge_capture_.load(); }

  // The settings window closed: no page field has the focus any more, and a
  // chord recording in progress (panel hotkey, edge chord or long press) ends
  // with the hotkeys registered again from the preferences. True when they
  // were.
  bool end_captures();

  // The search panel's context: the selection of the program in front (not
  // one of this program's windows), waiting at most 300 ms. Any thread but
  // the sampler's.
  std::optional<std::string> selection_for_search();

  // Stops the sampler, the two pollers (each letting its keys go) and the
  // hotkey worker, in that order; on the main thread.
  void stop_threads();

  GlobalHotkeys hotkeys;
  TextFieldFlags text_field;
  EdgeHotkeys edge;
  LongPress long_press;
  TextFieldSampler sampler;

 private:
  std::filesystem::path config_;
  platform::InputDevice* input_;
  // Set and cleared by the edge row's recorder, cleared by the window's close;
  // both exchange it.
  std::atomic<bool> edge_capture_{false};
};

}  // namespace tavix::keys

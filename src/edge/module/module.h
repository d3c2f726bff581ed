// The edge wheel's and the media session's running parts: the shared hook
// state, the threads "dock-edge-run" (volume, and the on-screen card's
// windows), "dock-edge-bri" (brightness) and "dock-edge-media", and the page commands edge_scroll_status,
// media_now, media_art and media_command.
//
// Threads: built and installed on the main thread; start(), apply_prefs()
// and publish_monitors() run there. The three threads are
// platform::LoopThreads, each ended by its mailbox's quit. stop() may run
// on any thread and does not wait; join_threads() (the exit, then the
// destructor) stops them and waits for them until one deadline. The hook
// reads `state` from its own thread (see edge/scroll_state.h); stop_hook()
// ends the hook's thread and waits for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edge/brightness.h"
#include "edge/mailbox.h"
#include "edge/media.h"
#include "edge/osd.h"
#include "edge/scroll_state.h"
#include "edge/volume.h"
#include "kernel/wiring.h"
#include "platform/edge_ports.h"
#include "platform/loop_thread.h"
#include "platform/pointer_hook.h"
#include "records/prefs.h"

namespace tavix::edge {

struct EdgeProgramDeps {
  platform::EdgePorts* ports = nullptr;
  std::function<std::vector<NamedMonitor>()> monitors;
  std::function<std::optional<Rect>()> strip;  // the dock strip, when known
  Clock* clock = nullptr;              // null: the real clock
  std::function<std::uint64_t()> epoch_ms;
  std::function<std::optional<std::string>(const std::string&)> fetch_http;
  // The media state changed: the pages (on the main thread) and the phones.
  std::function<void(const std::string& json)> push_media;
  std::function<void()> media_state_changed;
  // The program's pointer hook, and the edge chords' wheel asked after ours.
  platform::PointerHook* hook = nullptr;
  std::function<bool(std::int32_t x, std::int32_t y, std::int32_t delta)> edge_hotkey_wheel;
  // The buttons' side of the same hook (the context and select menus),
  // filled in when the hook starts.
  std::function<void(platform::PointerHookDeps&)> hook_buttons;
  // The exit reached the hook: told before the hook's own quit.
  std::function<void()> hook_quitting;
};

class EdgeProgram {
 public:
  explicit EdgeProgram(EdgeProgramDeps deps);
  ~EdgeProgram();
  EdgeProgram(const EdgeProgram&) = delete;
  EdgeProgram& operator=(const EdgeProgram&) = delete;

  void start(const AppPrefs& p);
  void apply_prefs(const AppPrefs& p);
  void publish_monitors();
  void stop();
  // stop(), then waits for the three threads until one deadline (a second
  // call waits for nothing).
  void join_threads();
  // The hook's wheel: the edge wheel first, then the edge chords.
  bool hook_wheel(std::int32_t x, std::int32_t y, std::uint32_t time, std::int32_t delta);
  void start_hook();
  void quit_hook();
  void stop_hook();

  ScrollState state;
  OsdState osd_state;
  MediaSession media;

  std::vector<MonitorStatus> probe(bool retry);

 private:
  EdgeProgramDeps deps_;
  Clock& clock_;
  bool volume_started_ = false;
  Mailbox vol_box_, bri_box_, media_box_;
  platform::LoopThread vol_, bri_, media_thread_;

  void run_volume(platform::AudioPort& audio);
};

// The four page commands, the starts, the exit steps and the apply step.
void install(kernel::Wiring& w, EdgeProgram& edge);

// edge_scroll_status's rows as the page reads them.
std::string status_json(const std::vector<MonitorStatus>& rows);

}  // namespace tavix::edge

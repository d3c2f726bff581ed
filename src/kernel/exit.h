// The exit sequence: what runs on the main thread when the event loop is
// asked to end, and when the program object goes. Features add their stop
// steps into fixed slots; the steps run in the slots' order and never
// prevent the exit; each step reports its own problems.
//
// The slots come in two runs. The steps before kFirstThreadStop run at
// every exit request (the shell may deliver more than one); each is safe to
// run again. From kFirstThreadStop on, each step stops and joins threads of
// a feature (a platform::LoopThread or a server's, each with a deadline of
// its own): those
// run once, at the first exit request or when the program object is
// destroyed without one (tests), whichever comes first, so every thread is
// stopped exactly once on both paths. Their order is the order the features
// may go in: a thread ends before whatever it calls into.
//
// Threads: ExitSlots are filled during start-up and run on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/clock.h"
#include "kernel/slots.h"
#include "kernel/startup.h"

namespace tavix::kernel {

// The exit steps, in the order they run. A module that is built adds its
// step under its name; names not added are features not built yet.
inline constexpr std::array<std::string_view, 25> kExitOrder = {
    // The servers end accepting first: no request reaches what the steps
    // below save or stop (an agent's start of an item after the runs stop).
    "agent_server_stop",         // deletes agent.json
    "phone_server_stop",         // also shuts the connected phones
    "media_web_stop",            // forgets the sessions
    "snapshot_site_windows",     // saves window_state.json
    "cancel_downloads_on_exit",  // active downloads recorded as failed
    "stop_all_runs",             // supervised items and indicator hosts
    "stop_edge_threads",         // wheel at the screen edge: asked, not waited for
    "phone_volume_quit",         // "dock-phone-volume": its quit posted once
    "edge_hotkey_stop",          // "dock-edgehotkey": stop and wait for it
    "long_press_stop",           // "dock-longpress": stop and wait for it
    "stop_select_menu",          // stop flag and quit message to its worker
    "mouse_hook_quit",           // "dock-ctx-hook": told once, by the first request
    "release_ocr_engines",       // the recognisers kept loaded; a running recognition ends as usual
    // Thread stops, once:
    // The servers' answers still running: one wait for the three, at most
    // their exit wait from the first stop above (or from here), then cut.
    // They call into everything below: the runs, the icons, the files.
    "join_agent_server",
    "join_phone_server",
    "join_media_web",
    "stop_pointer_hook",        // "dock-ctx-hook" joined: it calls into the key and edge features
    "stop_key_threads",         // the hotkey worker, the sampler, the pollers: they toggle panels and post to the shell
    "join_edge_threads",        // the wheel's volume, brightness and media threads
    "stop_clipboard_listener",  // "dock-clipboard": it files into the history
    "stop_vault_autolock",      // the auto-lock's thread
    "stop_icon_refresh",        // running downloads end, so the refresh jobs end quickly
    "stop_run_supervisor",      // it hands probes to the runtime, which the owner stops after
    "stop_file_search",         // "file-search": askers still waiting are answered
    "stop_updater",             // a running check's or download's curl ends
};

static_assert(names_unique(kExitOrder), "an exit step is listed twice");

constexpr std::size_t exit_index(std::string_view name) {
  for (std::size_t i = 0; i < kExitOrder.size(); ++i)
    if (kExitOrder[i] == name) return i;
  return kExitOrder.size();
}

inline constexpr std::size_t kFirstThreadStop = exit_index("join_agent_server");
static_assert(kFirstThreadStop < kExitOrder.size(), "the thread stops have no first step");

using ExitFn = std::function<void(Clock&)>;

class ExitSlots : public OrderedSlots<ExitFn, kExitOrder.size()> {
 public:
  ExitSlots() : OrderedSlots(kExitOrder, "exit step") {}
  // An exit request: the added steps in the fixed order, the thread stops
  // among them only the first time (see above).
  void run_all(Clock& clock);
  // The thread stops alone, unless they ran before (the program object
  // going).
  void stop_threads(Clock& clock);
  // Runs one added step now (nothing when it was not added).
  void run(std::string_view name, Clock& clock) const;
  bool threads_stopped() const { return threads_stopped_; }

 private:
  bool threads_stopped_ = false;
};

}  // namespace tavix::kernel

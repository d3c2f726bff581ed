// Start-up: the setup hook that runs once the dock window exists, the fixed
// order of the feature starts (run once the dock's page has loaded), and the
// delayed panel prebuild.
//
// Threads: setup_app() and every start function run on the main thread, one
// after the other. delayed_startup() runs on a detached thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/listeners.h"
#include "kernel/commands.h"
#include "kernel/slots.h"
#include "core/result.h"

namespace tavix::kernel {

// The feature starts, in the order they run. A module that is built adds its
// start under its name; names not added are features not built yet.
inline constexpr std::array<std::string_view, 21> kFeatureStartOrder = {
    "start_fullscreen_watch",    // full-screen watch ("dock-fullscreen")
    "start_hotkey_thread",       // global hotkeys ("dock-hotkey")
    "start_clipboard_listener",  // clipboard history ("dock-clipboard")
    "start_vault_autolock",      // vault auto-lock ("dock-vault-lock")
    "start_edge_scroll",         // wheel at the screen edge: volume, brightness, media
    "start_phone_volume_thread", // "dock-phone-volume"
    "start_edge_hotkey",         // "dock-edgehotkey"
    "start_long_press",          // "dock-longpress"
    "start_uia_sampler",         // text fields of other programs ("dock-uia")
    "start_ctx_menu",            // middle-click menu ("dock-ctx-hook", "dock-ctx-worker")
    "start_select_threads",      // select menu ("dock-select-worker", "dock-select-guide")
    "load_downloads_once",       // the downloads list
    "migrate_window_states",     // re-keys remembered window geometry
    "sync_autostart",            // the autostart entry
    "update_state",              // the updater's remembered state
    "push_update_status",        // first push of the updater state (forced)
    "spawn_startup_update_check",// update check 4 s later
    "init_item_runs",            // run records of all items
    "agent_server_start",        // loopback agent API
    "phone_server_start",        // phone server
    "sync",                      // media-library web server
};

// Each name of a fixed order once, so a slot is found by its name alone.
template <size_t N>
constexpr bool names_unique(const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    for (size_t j = i + 1; j < N; ++j)
      if (names[i] == names[j]) return false;
  return true;
}
static_assert(names_unique(kFeatureStartOrder), "a start is listed twice");

// The windows the delayed start-up builds hidden, in order.
inline constexpr std::array<std::string_view, 7> kPrebuildOrder = {
    "search", "clipboard", "filesearch", "notebook", "vault", "media", "dockmenu"};

// The delay between the setup hook and the first prebuilt window.
inline constexpr std::chrono::nanoseconds kPrebuildDelay = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// A start reports its own failure lines; an error it returns is written to
// standard error as it stands (a whole line such as "[hotkey] worker not
// started: …") and start-up goes on with the next feature.
using StartFn = std::function<Status(const AppHandle&)>;

class FeatureStarts : public OrderedSlots<StartFn, kFeatureStartOrder.size()> {
 public:
  FeatureStarts() : OrderedSlots(kFeatureStartOrder, "feature start") {}
  // Runs the added starts in the fixed order.
  void run_all(const AppHandle& app) const;
};

// The dock's edge and monitor as the application bar is registered with.
struct DockPlacement {
  std::string edge = "right";
  uint32_t monitor = 0;
};

// The windows of the start-up build, each built by the module that owns it.
// A builder answers for the labels it owns and gives nothing for any other;
// the first answer counts. A label nobody owns builds nothing and succeeds.
class WindowBuilders {
 public:
  using Builder = std::function<std::optional<Status>(const AppHandle&, std::string_view label)>;
  void join(Builder b) { builders_.push_back(std::move(b)); }
  Status build(const AppHandle& app, std::string_view label) const;
  bool empty() const { return builders_.empty(); }

 private:
  std::vector<Builder> builders_;
};

// What the setup hook needs from features that are built elsewhere. Every
// member has a default that stands in until its feature exists; the lists
// are joined by every module that has a part in them.
struct SetupServices {
  // The `lang` preference ("zh", "en" or anything else for the system's
  // language). Default: "system".
  std::function<std::string(const AppHandle&)> load_lang;
  // The user's UI language as a language id; primary language 4 (its low
  // ten bits) is Chinese. Default: from the program's locale.
  std::function<uint16_t()> user_ui_language;
  // Stores the choice (true = English). Default: nothing.
  std::function<void(bool english)> set_english;
  // Record the theme preference and the dock window's theme, in the order
  // they joined.
  Listeners<const AppHandle&> init_theme_state;
  // Reads the stored placement, resolves it against the monitors present,
  // writes it back when it differs (ignoring a failed write) and returns it.
  // Default: right edge, monitor 0.
  std::function<DockPlacement(const AppHandle&)> reconcile_placement;
  // Makes the dock window the application bar. Default: succeeds when the
  // shell has a "dock" window.
  std::function<Status(const AppHandle&, const DockPlacement&)> register_appbar;
  // Build one window of kPrebuildOrder hidden.
  WindowBuilders prebuild_panel;
};

// "zh" is Chinese, "en" English; any other value follows the system: Chinese
// exactly when the language id's primary language (low ten bits) is 4.
bool english_for(std::string_view lang, uint16_t ui_language);

// The language id of the user's locale: 0x0804 for a "zh…" locale, 0x0409
// otherwise. The locale is the program's (UiState::locale: LC_ALL, then
// LC_MESSAGES, then LANG; the first one set counts).
uint16_t locale_ui_language(std::string_view locale);
// The same for the program a handle belongs to ("" without one).
uint16_t locale_ui_language(const AppHandle& app);

// The setup hook: language, theme, placement, application bar. Stops with
// register_appbar's error. Starts no feature (StartGate does, once the dock's
// page has loaded) and not the delayed thread (see delayed_startup).
Status setup_app(const AppHandle& app, const SetupServices& svc);

// The feature starts wait for two things, in whichever order they come: the
// setup hook's success and the end of the dock page's first load. Started
// beside the page's first load, their threads would take the CPU the window
// needs to show (the start-up the user waits for); nothing they do is needed
// by that first load. The starts run once, on the call that completes the
// pair; a setup hook that failed never opens the gate.
class StartGate {
 public:
  void setup_done(const AppHandle& app, const FeatureStarts& starts);
  void page_loaded(const AppHandle& app, const FeatureStarts& starts);

 private:
  void open(const AppHandle& app, const FeatureStarts& starts);
  bool setup_ = false;
  bool loaded_ = false;
  bool started_ = false;
};

// Body of the delayed start-up thread: sleeps 1.5 s, then builds the windows
// of kPrebuildOrder one after the other; a failure is logged as
// "[{label}] prebuild failed: {error}" and the next one is built. When
// `running` is given and turns false (the application is going away), no
// further window is built.
void delayed_startup(const AppHandle& app, const SetupServices& svc, Clock& clock,
                     const std::atomic<bool>* running = nullptr);

// The text main writes when the setup hook fails.
std::string setup_failure_text(std::string_view error);

// Writes message and a line feed to standard error and ends the process with
// exit code 101 at once.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tavix::kernel

// The program's Application: the shared state, the command table and its
// dispatcher, the task runtime, the setup hook and the exit sequence, wired
// to a Shell. make_application(shell) builds it with the modules of this
// build; tests build one with their own options (fake services, a fake
// clock, a table of test rows).
//
// Threads: as in app.h. The object must outlive the shell's event loop; its
// destructor stops the runtime (joining the pools) before anything else goes.
#pragma once

#include <functional>
#include <memory>

#include "app/app.h"
#include "app/clock.h"
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/exit.h"
#include "app/startup.h"
#include "platform/runtime.h"
#include "store/app_state.h"

namespace tavix::dock {
class DockBar;
}

namespace tavix::app {

using SchemeFn = std::function<SchemeResponse(const AppHandle&, const SchemeRequest&)>;

struct AppOptions {
  SetupServices setup;
  FeatureStarts starts;
  ExitSteps exit;
  Clock* clock = nullptr;  // nullptr: the real clock
  // Fills the command table; nullptr: register_builtin_commands.
  std::function<void(CommandTable&)> register_commands;
  platform::TaskRuntime::Options runtime;
  // Responders of the two URI schemes; nullptr: "not found" (404).
  SchemeFn file_scheme;
  SchemeFn thumb_scheme;
  // Start the prebuild thread from setup() (tests that do not want it off).
  bool delayed_prebuild = true;
  // A change of the desktop's theme: where other theme state follows the
  // system's (light or not), and what re-applies the window backdrops when
  // the effective theme flips (light or not); nullptr: nothing.
  std::function<void(bool system_light)> follow_system_theme;
  std::function<void(bool light)> apply_backdrops;
};

class ProgramApp : public Application {
 public:
  ProgramApp(platform::Shell& shell, AppOptions opts);
  ~ProgramApp() override;

  bool invoke(CommandCall call) override;
  Status setup() override;
  void on_exit_requested() override;
  void serve_scheme(SchemeRequest req, SchemeResponder respond) override;
  // A theme change sets SYSTEM_LIGHT; only when that flips the effective
  // theme are the backdrops re-applied and the pages told. Other events are
  // not the program's business on this desktop.
  void on_window_event(const platform::WindowEvent& e) override;

  const AppHandle& handle() const { return handle_; }
  AppState& state() { return *state_; }
  const CommandTable& table() const { return *table_; }
  platform::TaskRuntime& runtime() { return *runtime_; }

 private:
  struct Shared;  // what the delayed thread keeps alive
  platform::Shell& shell_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<CommandTable> table_;
  std::unique_ptr<platform::TaskRuntime> runtime_;  // destroyed first: joins every task
  AppHandle handle_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

std::unique_ptr<ProgramApp> make_program_app(platform::Shell& shell, AppOptions opts);

// The dock bar's part in a theme change: its own theme flags follow the
// program's, and its backdrop is re-applied when the effective theme flips.
// `bar` is asked each time (nullptr: no bar, nothing to do).
void attach_dock_theme(AppOptions& opts, std::function<dock::DockBar*()> bar);

// The rows of every module in this build (modules.cpp).
void register_builtin_commands(CommandTable& table);
// The same, naming the shell the program-wide vault tells its page through
// (kept from the first call that builds the vault; nullptr: no page is told).
void register_builtin_commands_on(CommandTable& table, platform::Shell* shell);
// The starts of every module in this build (modules.cpp).
void register_builtin_starts(FeatureStarts& starts);
// The setup services of every module in this build (modules.cpp).
void register_builtin_setup(SetupServices& setup);
// The preference apply steps of the features in this build, registered once
// with the program's apply table before any command runs (modules.cpp).
void register_builtin_apply_steps();
// The exit steps of every module in this build (modules.cpp).
ExitSteps default_exit_steps();

// Calls app.setup(); on failure writes "Failed to setup app: error
// encountered during setup hook: {e}" and ends the process with code 101.
void setup_or_exit(Application& app);

}  // namespace tavix::app

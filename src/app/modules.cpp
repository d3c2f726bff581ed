// The modules of this build: their command rows, feature starts and exit
// steps. A module that is added to the program adds its calls here.
//
// Test-only rows: when the environment variable TAVIX_E2E is "1", two echo
// commands are added for the end-to-end tests of the page bridge:
//   "__test_echo"       sync:  {text: string} -> the text
//   "__test_echo_async" async: {text: string} -> the text, after a round trip
//                              through the blocking pool
// They exist nowhere else and are never registered in a normal run.
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "dock/commands.h"
#include "dock/program.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "prefs/commands.h"
#include "store/commands/store_commands.h"

namespace tavix::app {

using nlohmann::json;

namespace {

// Saves the geometry of open site windows (the site-window module, when built).
void snapshot_site_windows() {}

void register_exit_commands(CommandTable& t) {
  // quit: save the site-window geometry, then ask the loop to end with 0;
  // the exit sequence runs from there.
  t.add(sync_command("quit", {app_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    snapshot_site_windows();
    c.app.shell->request_exit(0);
    return json(nullptr);
  }));
}

bool e2e_enabled() {
  const char* v = std::getenv("TAVIX_E2E");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void register_test_only_commands(CommandTable& t) {
  t.add(sync_command("__test_echo", {arg("text", ArgType::Text)},
                     [](const CallContext&, const Args& a) -> Result<json> { return json(a.at<std::string>("text")); }));
  t.add(deferred_async_command(
      "__test_echo_async", {app_param(), arg("text", ArgType::Text)}, [](CallContext c, Args a, Reply reply) {
        std::string text = a.at<std::string>("text");
        c.app.runtime->run_blocking<std::string>([text] { return text; },
                                                 [reply](std::string echoed) { reply.resolve(json(echoed)); });
      }));
}

}  // namespace

void register_builtin_commands(CommandTable& table) {
  register_exit_commands(table);
  prefs::register_prefs_commands(table);
  store::register_store_commands(table);
  dock::register_dock_commands(table, {dock::dock_bar, dock::file_placement()});
  if (e2e_enabled()) register_test_only_commands(table);
}

void register_builtin_starts(FeatureStarts& starts) {
  (void)starts;
  store::register_store_starts(starts);
  starts.add("start_fullscreen_watch", [](const AppHandle&) -> Status {
    dock::start_fullscreen_watch();
    return {};
  });
}

// The dock bar's part of the setup hook, once main() has installed it; until
// then (a build without the GUI) the stand-ins of startup.cpp stay.
void register_builtin_setup(SetupServices& s) {
  s.init_theme_state = [](const AppHandle&) {
    if (auto* bar = dock::dock_bar()) bar->init_theme_state();
  };
  s.reconcile_placement = [](const AppHandle&) -> DockPlacement {
    auto* bar = dock::dock_bar();
    if (!bar) return DockPlacement{};
    DockSettings d = dock::reconcile_dock_placement(*bar, dock::file_placement());
    return DockPlacement{std::string(to_word(d.edge)), static_cast<uint32_t>(d.monitor)};
  };
  s.register_appbar = [](const AppHandle& app, const DockPlacement& place) -> Status {
    auto* bar = dock::dock_bar();
    if (!bar) {
      return app.shell && app.shell->has_window("dock") ? Status{} : Status(err("dock window not created from config"));
    }
    return bar->register_appbar(place.edge == "left" ? DockEdge::Left : DockEdge::Right, place.monitor);
  };
}

ExitSteps default_exit_steps() {
  ExitSteps s;
  s.snapshot_site_windows = snapshot_site_windows;
  return s;
}

}  // namespace tavix::app

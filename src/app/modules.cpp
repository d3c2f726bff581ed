// The modules of this build: their command rows, feature starts, setup
// services, preference apply steps and exit steps. A module that is added to
// the program adds its calls here.
//
// Test-only rows: when the environment variable TAVIX_E2E is "1", these are
// added for the end-to-end tests:
//   "__test_echo"        sync:  {text: string} -> the text
//   "__test_echo_async"  async: {text: string} -> the text, after a round trip
//                               through the blocking pool
//   "__test_open_window" sync:  {label, page: string} -> null; opens a page of
//                               the program in a new window with that label
//                               (the label decides what the window may read)
//   "__test_eval"        sync:  {label, script: string} -> null; runs the
//                               script in that window's page
// They exist nowhere else and are never registered in a normal run.
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/small_rows.h"
#include "autostart/autostart.h"
#include "core/paths.h"
#include "dock/commands.h"
#include "dock/geometry.h"
#include "dock/program.h"
#include "i18n/i18n.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "prefs/apply.h"
#include "prefs/commands.h"
#include "prefs/prefs_file.h"
#include "store/commands/store_commands.h"
#include "store/window_state.h"
#include "vault/commands/vault_commands.h"
#include "vault/vault_core.h"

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
  t.add(sync_command("__test_open_window", {app_param(), arg("label", ArgType::Text), arg("page", ArgType::Text)},
                     [](const CallContext& c, const Args& a) -> Result<json> {
                       platform::WindowOptions o;
                       o.label = a.at<std::string>("label");
                       o.page = a.at<std::string>("page");
                       // Only the program's own pages: an address with a scheme would be a site.
                       if (o.page.find(':') != std::string::npos) return Error{"not a page of the program: " + o.page};
                       o.title = o.label;
                       o.width = 480;
                       o.height = 360;
                       o.x = 200;
                       o.y = 200;
                       TAVIX_TRY(c.app.shell->create_window(o));
                       return json(nullptr);
                     }));
  t.add(sync_command("__test_eval", {app_param(), arg("label", ArgType::Text), arg("script", ArgType::Text)},
                     [](const CallContext& c, const Args& a) -> Result<json> {
                       TAVIX_TRY(c.app.shell->eval(a.at<std::string>("label"), a.at<std::string>("script")));
                       return json(nullptr);
                     }));
}

}  // namespace

namespace {
// The program's one vault. Built on first use and never destroyed: its
// auto-lock thread and the page commands refer to it until the process ends.
vault::VaultCore& program_vault(platform::Shell* shell) {
  static vault::VaultCore* core = new vault::VaultCore(vault::default_vault_env(shell));
  return *core;
}
}  // namespace

void register_builtin_commands(CommandTable& table) { register_builtin_commands_on(table, nullptr); }

void register_builtin_commands_on(CommandTable& table, platform::Shell* shell) {
  register_exit_commands(table);
  prefs::register_prefs_commands(table);
  store::register_store_commands(table);
  dock::register_dock_commands(table, {dock::dock_bar, dock::file_placement()});
  vault::register_vault_commands(table, program_vault(shell));
  register_small_commands(table);
  if (e2e_enabled()) register_test_only_commands(table);
}

void register_builtin_starts(FeatureStarts& starts) {
  starts.add("start_fullscreen_watch", [](const AppHandle&) -> Status {
    dock::start_fullscreen_watch();
    return {};
  });
  starts.add("start_vault_autolock", [](const AppHandle& app) -> Status {
    // The thread has no name of its own: not getting one is fatal.
    Status s = program_vault(app.shell).start_vault_autolock();
    if (!s.ok()) fatal("failed to spawn thread");
    return {};
  });
  store::register_store_starts(starts);
  starts.add("sync_autostart", [](const AppHandle&) -> Status {
    autostart::sync_autostart(prefs::load_prefs().autostart);
    return {};
  });
}

void register_builtin_apply_steps() {
  prefs::ApplySteps& steps = prefs::apply_steps();
  // The dock follows the theme flag the save has just set, then repaints.
  steps.set(prefs::ApplyStep::Backdrops, [](const prefs::ApplyContext&) {
    dock::DockBar* bar = dock::dock_bar();
    if (!bar) return;
    bar->theme().set_pref(THEME_PREF.load());
    bar->post_job([bar] { bar->apply_dock_backdrop(); });
  });
  steps.set(prefs::ApplyStep::FullScreen, [](const prefs::ApplyContext&) {
    // Read again: a writer that saved meanwhile has the last word.
    dock::set_hide_on_fullscreen(prefs::load_prefs().hideOnFullscreen);
  });
  steps.set(prefs::ApplyStep::DockStyle, [](const prefs::ApplyContext& c) {
    dock::DockBar* bar = dock::dock_bar();
    if (!bar) return;
    bar->set_style(dock::style_from_pref(c.now.dockStyle));
    bar->post_job([bar] { bar->replace_appbar(bar->current_edge()); });
  });
}

namespace {
DockPlacement placement_of(const DockSettings& d) {
  return DockPlacement{std::string(to_word(d.edge)), static_cast<uint32_t>(d.monitor)};
}
}  // namespace

// The setup hook's services. The dock bar's parts need the bar main() has
// installed; without it (a build without the GUI) the stored placement is
// used as it stands.
void register_builtin_setup(SetupServices& s) {
  s.load_lang = [](const AppHandle&) { return prefs::load_prefs().lang; };
  s.user_ui_language = []() -> uint16_t { return locale_is_chinese(system_ui_locale()) ? 0x0804 : 0x0409; };
  s.set_english = [](bool english) { IS_ENGLISH.store(english); };
  s.init_theme_state = [](const AppHandle&) {
    THEME_PREF.store(theme_pref_from(prefs::load_prefs().theme));
    if (auto* bar = dock::dock_bar()) {
      bar->init_theme_state();
      SYSTEM_LIGHT.store(bar->theme().system_light());
    }
  };
  s.reconcile_placement = [](const AppHandle&) -> DockPlacement {
    auto* bar = dock::dock_bar();
    if (!bar) return placement_of(store::load_dock_settings(config_dir()));
    return placement_of(dock::reconcile_dock_placement(*bar, dock::file_placement()));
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

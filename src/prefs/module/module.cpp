/*
 * Wires the preferences into the program: install() fills the built-in apply steps, sets the
 * start-up hooks, joins the window events and adds the page commands. The parts meet in the
 * UiState that kernel::ui_of() returns: start-up, the apply steps and the theme handler store
 * language and theme there, and i18n_boot answers from it. The preferences themselves are not kept
 * here; they are loaded from the app's config folder each time they are needed.
 */
#include "prefs/module/module.h"

#include <nlohmann/json.hpp>

#include <cstring>

#include "autostart/autostart.h"
#include "hotkey/chord.h"
#include "i18n/boot.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "prefs/broadcast.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "prefs/writers.h"

namespace tavix::prefs {
namespace {

using nlohmann::json;
using kernel::ArgType;
using kernel::Args;
using kernel::CallContext;

Result<json> answer(const Status& s) { return kernel::null_or(s); }

// The text a writer returns reaches the page as a JSON string, where a plain Status gives null.
Result<json> answer(const Result<std::string>& r) {
  if (!r.ok()) return Error{r.error()};
  return json(*r);
}

// Parses into the exact type the save_prefs handler casts back to; a record that cannot be read
// gives the parse error instead.
Result<std::any> read_prefs_arg(const json& v) {
  auto r = read_json_value<AppPrefs>(v);
  if (!r.ok()) return Error{r.error()};
  return std::any(std::move(*r));
}

// Start-up's language and theme flag, and the sign-in entry kept in line
// with the preference.
void install_startup(kernel::Wiring& w) {
  w.setup.load_lang = [](const kernel::AppHandle& app) { return load_prefs(kernel::config_dir_of(app)).lang; };
  // The handle is copied into the lambdas below, so they do not depend on w after install()
  // returns.
  kernel::AppHandle app = w.app;
  w.setup.user_ui_language = [app]() -> uint16_t {
    // There are only two answers: any locale that is not Chinese, an unrecognised one included,
    // gives 0x0409.
    return locale_is_chinese(kernel::ui_of(app).locale) ? 0x0804 : 0x0409;
  };
  w.setup.set_english = [app](bool english) { kernel::ui_of(app).english.store(english); };
  // Does at start what the Theme step does on a save; without it the stored choice would count
  // only after the first save.
  w.setup.init_theme_state.join([](const kernel::AppHandle& app) {
    kernel::ui_of(app).theme_pref.store(theme_pref_from(load_prefs(kernel::config_dir_of(app)).theme));
  });
  // Returns success in every case, so trouble with the sign-in entry is not reported as a failed
  // start.
  w.starts.add("sync_autostart", [](const kernel::AppHandle& app) -> Status {
    autostart::sync_autostart(load_prefs(kernel::config_dir_of(app)).autostart);
    return {};
  });
}

// A change of the desktop's theme sets the program's flag; only when that flips
// the effective theme are the backdrops re-applied and the pages told. The
// shell reports the change once per window: only the first one flips.
void install_theme_events(kernel::Wiring& w) {
  // The handler keeps this pointer, so the ThemeEvents object must live as long as window events
  // can arrive.
  kernel::ThemeEvents* theme = &w.theme;
  kernel::AppHandle app = w.app;
  w.window_events.join([theme, app](const platform::WindowEvent& e) {
    if (e.kind != platform::WindowEventKind::ThemeChanged) return;
    UiState& ui = kernel::ui_of(app);
    // Must be read before system_light is stored, or both words would come from the new state and
    // no flip would ever be seen.
    const char* before = resolved_theme(ui);
    ui.system_light.store(e.flag);
    // Sent for every ThemeChanged event, even when the effective theme stays the same, so
    // listeners can hear the same value several times.
    theme->system_theme.notify(e.flag);
    const char* after = resolved_theme(ui);
    // Compares the words, not the pointers. With a preference that fixes the theme, both words are
    // equal and the handler ends here.
    if (std::strcmp(before, after) == 0) return;
    // Backdrops come before the broadcast, the same order as in the apply step table.
    theme->backdrops.notify(std::strcmp(after, "light") == 0);
    broadcast_prefs(app);
  });
}

}  // namespace

void install(kernel::Wiring& w) {
  // Sets only the built-in bodies; the bodies of the other steps are left to their features.
  set_builtin_apply_steps(w.apply);
  install_startup(w);
  install_theme_events(w);
  kernel::CommandTable& t = w.commands;
  // The language and theme this module's start and apply steps set, as the
  // pages ask for them when they load.
  t.add(kernel::sync_command("i18n_boot", {}, [](const CallContext& c, const Args&) -> Result<json> {
    return kernel::json_text(i18n_boot(kernel::ui_of(c.app)));
  }));
  t.add(kernel::sync_command("get_prefs", {}, [](const CallContext& c, const Args&) -> Result<json> {
    // A missing or unreadable file yields the default record, so the page gets a full set of
    // preferences rather than an error.
    return kernel::json_text(write_compact(load_prefs(kernel::config_dir_of(c.app))));
  }));
  t.add(kernel::sync_command("save_prefs", {kernel::app_param(), kernel::record_arg("prefs", read_prefs_arg)},
                          [](const CallContext& c, const Args& a) {
                            // This overload takes its steps from app.apply, while the writers
                            // below are handed theirs through steps_of().
                            return answer(save_prefs(c.app, std::any_cast<const AppPrefs&>(a.at<std::any>("prefs"))));
                          }));
  t.add(kernel::sync_command("set_file_preview", {kernel::app_param(), kernel::arg("on", ArgType::Bool)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_file_preview(c.app, a.at<bool>("on"), kernel::steps_of(c.app)));
                          }));
  t.add(kernel::sync_command("set_search_width", {kernel::app_param(), kernel::arg("width", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_search_width(c.app, a.at<std::string>("width"), kernel::steps_of(c.app)));
                          }));
  t.add(kernel::sync_command("set_notebook_dir", {kernel::app_param(), kernel::arg("dir", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_notebook_dir(c.app, a.at<std::string>("dir"), kernel::steps_of(c.app)));
                          }));
  t.add(kernel::sync_command(
      "set_panel_pinned", {kernel::app_param(), kernel::arg("label", ArgType::Text), kernel::arg("pinned", ArgType::Bool)},
      [](const CallContext& c, const Args& a) {
        return answer(write_panel_pinned(c.app, a.at<std::string>("label"), a.at<bool>("pinned"), kernel::steps_of(c.app)));
      }));
  t.add(kernel::sync_command("set_edge_hotkey",
                          {kernel::app_param(), kernel::enum_arg("side", {"left", "right"}),
                           kernel::arg("chord", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            // The argument list admits two words, so whatever is not "left" can be
                            // taken as the right side.
                            Side side = a.at<std::string>("side") == "left" ? Side::Left : Side::Right;
                            return answer(write_edge_hotkey(c.app, side, a.at<std::string>("chord"), kernel::steps_of(c.app)));
                          }));
  t.add(kernel::sync_command("set_long_press", {kernel::app_param(), kernel::arg("chord", ArgType::Text)},
                          [](const CallContext& c, const Args& a) {
                            return answer(write_long_press(c.app, a.at<std::string>("chord"), kernel::steps_of(c.app)));
                          }));
  t.add(kernel::sync_command("parse_chord", {kernel::arg("text", ArgType::Text), kernel::opt_arg("hold", ArgType::Bool)},
                          [](const CallContext&, const Args& a) -> Result<json> {
                            // Only parses: no app is passed in and nothing is stored. A missing
                            // "hold" counts as false.
                            auto check = hotkey::Chord::parse_full(a.at<std::string>("text"),
                                                                   a.opt<bool>("hold").value_or(false));
                            // On failure the text is the message for the page; on success the same
                            // field holds the chord text.
                            if (!check.ok) return err(std::move(check.text));
                            return json(std::move(check.text));
                          }));
}

}  // namespace tavix::prefs

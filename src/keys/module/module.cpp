/*
 * Hooks the key features into the program: page commands, starts, exit steps and preference apply
 * steps, each a small closure over one Keys object. A chord set on a page goes through
 * save_hotkey_chord(), which registers it, writes it and broadcasts the preferences. The edge and
 * long-press steps read the preferences afresh, while the hotkey step works from the difference
 * between the old and new records it is handed. The closures hold plain pointers, so the Keys
 * object has to outlive the wiring.
 */
#include "keys/module/module.h"

#include <nlohmann/json.hpp>

#include "panels/panels.h"
#include "prefs/apply.h"
#include "prefs/broadcast.h"
#include "prefs/prefs_file.h"
#include "prefs/sanitize.h"
#include "panel_layout/panel_table.h"

namespace tavix::keys {

using kernel::Args;
using kernel::ArgType;
using kernel::CallContext;
using nlohmann::json;

namespace {

// Searches with the same to_word() mapping that slot_words() offers to the argument reader, so the
// words accepted and the words understood cannot drift apart.
Slot slot_from_word(std::string_view w) {
  for (Slot s : kHotkeySlots)
    if (to_word(s) == w) return s;
  return Slot::Search;  // the argument reader allows only the five words
}

std::vector<std::string> slot_words() {
  std::vector<std::string> out;
  for (Slot s : kHotkeySlots) out.emplace_back(to_word(s));
  return out;
}

// Search has its own way to open; the other slots are looked up as panels by label. Null panels
// give an error here, at the key press, not when the deps are built.
Status toggle_slot(panels::Panels* p, Slot s) {
  if (!p) return err("no panels");
  if (s == Slot::Search) return p->open_search();
  // Indexed by the slot's numeric value, so the order has to follow the enum: value 3 gives
  // "notebook". A new slot needs its label here, or the index runs past the end.
  static constexpr std::string_view kLabels[] = {"search", "clipboard", "filesearch", "notebook", "vault"};
  const panel_layout::PanelSpec* spec = panel_layout::panel_spec_for(kLabels[static_cast<size_t>(s)]);
  if (!spec) return err("no panel for the slot");
  return p->present_panel(*spec);
}

}  // namespace

// The ports are borrowed through get() and the toggle keeps the raw panels pointer, so the
// desktop's ports and the panels must live as long as whatever uses these deps.
KeysDeps program_keys_deps(platform::Desktop& desktop, panels::Panels* panels, std::filesystem::path config,
                           Clock* clock) {
  KeysDeps d;
  d.grabs = desktop.hotkeys.get();
  d.input = desktop.input.get();
  d.a11y = desktop.a11y.get();
  d.shell = desktop.shell;
  // Without a monitor source the field keeps its default, so the closure never holds a null
  // pointer.
  if (platform::MonitorSource* m = desktop.monitors.get()) d.monitors = [m] { return m->list(); };
  d.config = std::move(config);
  d.clock = clock;
  d.toggle = [panels](Slot s) { return toggle_slot(panels, s); };
  return d;
}

Status save_hotkey_chord(const kernel::AppHandle& app, Keys& keys, std::string_view text, Slot slot) {
  keys.hotkeys.note_save();
  const auto& dir = kernel::config_dir_of(app);
  AppPrefs p = prefs::load_prefs(dir);
  // Text that does not parse is no error: the slot is stored as "off".
  auto parsed = hotkey::Chord::parse_opt(text);
  prefs::slot_chord(p, slot) = parsed ? hotkey::fmt_chord(*parsed) : "off";
  p = prefs::sanitize_prefs(std::move(p));
  // Read back after sanitizing, which may have changed the chord, so the registration and the file
  // get the same text.
  std::string stored = prefs::slot_chord(p, slot);
  Status reg = keys.hotkeys.apply(slot, hotkey::Chord::parse_opt(stored));
  // Changes only this slot in the record update_prefs() hands over. Writing the whole of p instead
  // could undo another setting saved since it was loaded.
  auto w = prefs::update_prefs(dir, [&](AppPrefs& q) { prefs::slot_chord(q, slot) = stored; });
  // A write error takes precedence over the registration's outcome and skips the broadcast.
  if (!w.ok()) return Error{w.error()};
  prefs::broadcast_prefs(app);
  // A failed registration reaches the caller only here, after the chord has been stored and
  // broadcast all the same.
  return reg;
}

void install(kernel::Wiring& w, Keys& keys, bool test_rows) {
  Keys* k = &keys;
  auto& t = w.commands;
  t.add(kernel::sync_command("set_hotkey_capture",
                             {kernel::enum_arg("slot", slot_words()), kernel::arg("on", ArgType::Bool)},
                             [k](const CallContext&, const Args& a) -> Result<json> {
                               k->hotkeys.set_capture(slot_from_word(a.at<std::string>("slot")), a.at<bool>("on"));
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("get_hotkey", {}, [k](const CallContext&, const Args&) -> Result<json> {
    return kernel::json_text(k->hotkeys.status_json());
  }));
  t.add(kernel::sync_command(
      "set_hotkey", {kernel::app_param(), kernel::arg("chord", ArgType::Text), kernel::enum_arg("slot", slot_words())},
      [k](const CallContext& c, const Args& a) -> Result<json> {
        return kernel::null_or(
            save_hotkey_chord(c.app, *k, a.at<std::string>("chord"), slot_from_word(a.at<std::string>("slot"))));
      }));
  t.add(kernel::sync_command("set_input_state", {kernel::arg("on", ArgType::Bool)},
                             [k](const CallContext&, const Args& a) -> Result<json> {
                               k->long_press.set_input_state(a.at<bool>("on"));
                               return json(nullptr);
                             }));
  t.add(kernel::sync_command("set_long_press_capture", {kernel::arg("on", ArgType::Bool)},
                             [k](const CallContext&, const Args& a) -> Result<json> {
                               bool on = a.at<bool>("on");
                               k->long_press.set_capture(on);
                               // The hotkeys are let go while the page records a chord, so that
                               // pressing one of them does not set it off. Ending the capture
                               // registers them from the preferences, which takes in a chord saved
                               // meanwhile.
                               if (on)
                                 k->hotkeys.unregister_all();
                               else
                                 k->hotkeys.register_from_prefs();
                               return json(nullptr);
                             }));
  // The dispatcher answers it itself, like the other small settings rows.
  t.add(kernel::dispatcher_command("set_edge_hotkey_capture", {kernel::arg("on", ArgType::Bool)},
                                   [k](const CallContext&, const Args& a) -> Result<json> {
                                     k->set_edge_capture(a.at<bool>("on"));
                                     return json(nullptr);
                                   }));

  // The end-to-end tests ask the sampler what the program's own askers ask.
  if (test_rows) {
    t.add(kernel::async_command("__test_uia_query",
                                {kernel::arg("kind", ArgType::I64), kernel::arg("x", ArgType::I64),
                                 kernel::arg("y", ArgType::I64), kernel::arg("maxLen", ArgType::I64)},
                                [k](const CallContext&, const Args& a) -> Result<json> {
                                  auto i32 = [&](const char* key) { return static_cast<std::int32_t>(a.at<int64_t>(key)); };
                                  auto reply = k->sampler.query(i32("kind"), i32("x"), i32("y"), i32("maxLen"));
                                  if (!reply) return json(nullptr);
                                  // Waits at most 300 ms. A broken promise also makes the future
                                  // ready, so a sampler that ends cuts the wait short and get()
                                  // throws.
                                  if (reply->wait_for(std::chrono::milliseconds(kSelectionWait)) != std::future_status::ready)
                                    return json(nullptr);
                                  try {
                                    auto text = reply->get();
                                    return text ? json(*text) : json(nullptr);
                                  } catch (const std::future_error&) {
                                    return json(nullptr);  // the sampler ended before answering
                                  }
                                }));
  }

  w.starts.add("start_hotkey_thread", [k](const kernel::AppHandle&) { return k->hotkeys.start(); });
  w.starts.add("start_edge_hotkey", [k](const kernel::AppHandle&) -> Status {
    // The preferences are read when the start runs, not at install time, so the feature begins
    // with what is stored by then.
    k->edge.start(k->load_prefs());
    return {};
  });
  w.starts.add("start_long_press", [k](const kernel::AppHandle&) -> Status {
    k->long_press.start(k->load_prefs());
    return {};
  });
  w.starts.add("start_uia_sampler", [k](const kernel::AppHandle&) -> Status {
    k->sampler.start();
    return {};
  });
  w.exit.add("edge_hotkey_stop", [k](Clock&) { (void)k->edge.stop_and_wait(); });
  // The wait is bounded, and its result is dropped because the exit goes on whether or not the
  // poller ended in time.
  w.exit.add("long_press_stop", [k](Clock&) { (void)k->long_press.stop_and_wait(); });
  // They toggle panels and post to the shell: they end before those go.
  w.exit.add("stop_key_threads", [k](Clock&) { k->stop_threads(); });

  // Each reads prefs.json again rather than take the record this save wrote:
  // a writer on another thread (the agent API's) that saved meanwhile has
  // the last word, as the file has.
  w.apply.set(kernel::ApplyStep::EdgeHotkey, [k](const kernel::ApplyContext&) { k->edge.apply_prefs(k->load_prefs()); });
  w.apply.set(kernel::ApplyStep::LongPress,
              [k](const kernel::ApplyContext&) { k->long_press.apply_prefs(k->load_prefs()); });
  w.apply.set(kernel::ApplyStep::Hotkeys, [k](const kernel::ApplyContext& c) {
    // Only slots whose chord differs are applied, so the other registrations stay untouched. A
    // failure is dropped, as this step has no caller to answer.
    for (auto& [slot, chord] : prefs::changed_hotkey_slots(c.old, c.now))
      (void)k->hotkeys.apply(slot, chord);
  });
}

}  // namespace tavix::keys

/*
 * Turns a saved preferences change into calls on the running features. save_prefs_with() gets the
 * record before and after the write from update_prefs(), and run_apply_steps() walks the step
 * table with that pair, skipping rows whose condition sees no difference. The table fixes order
 * and conditions only; the bodies come from the ApplySteps passed in. The order matters: the theme
 * flag must be stored before the broadcast reads it.
 */
#include "prefs/apply.h"

#include "autostart/autostart.h"
#include "core/log.h"
#include "i18n/boot.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "platform/page_hooks.h"
#include "prefs/broadcast.h"

namespace tavix::prefs {
namespace {

using Changed = bool (*)(const AppPrefs& old, const AppPrefs& now);

struct StepRow {
  ApplyStep step;
  Changed when;  // nullptr: on every save
};

bool autostart_changed(const AppPrefs& a, const AppPrefs& b) { return a.autostart != b.autostart; }
bool width_changed(const AppPrefs& a, const AppPrefs& b) { return a.searchWidth != b.searchWidth; }
bool style_changed(const AppPrefs& a, const AppPrefs& b) { return a.dockStyle != b.dockStyle; }
// Compares chord texts, not parsed chords, so a mere respelling of the same chord also counts as a
// change.
bool hotkeys_changed(const AppPrefs& a, const AppPrefs& b) { return !changed_hotkey_slots(a, b).empty(); }
bool preview_changed(const AppPrefs& a, const AppPrefs& b) { return a.filePreview != b.filePreview; }
bool rail_changed(const AppPrefs& a, const AppPrefs& b) { return a.notebookRail != b.notebookRail; }

// The order in which a save reaches the running features.
constexpr std::array<StepRow, kApplyStepCount> kSteps = {{
    {ApplyStep::Theme, nullptr},
    {ApplyStep::Backdrops, nullptr},
    {ApplyStep::Broadcast, nullptr},
    {ApplyStep::Language, nullptr},
    {ApplyStep::AgentServer, nullptr},
    {ApplyStep::PhoneServer, nullptr},
    {ApplyStep::MediaLibServer, nullptr},
    {ApplyStep::FullScreen, nullptr},
    {ApplyStep::CtxMenu, nullptr},
    {ApplyStep::SelectMenu, nullptr},
    {ApplyStep::EdgeScroll, nullptr},
    {ApplyStep::EdgeHotkey, nullptr},
    {ApplyStep::LongPress, nullptr},
    {ApplyStep::Autostart, autostart_changed},
    {ApplyStep::SearchSheet, width_changed},
    {ApplyStep::DockStyle, style_changed},
    {ApplyStep::Hotkeys, hotkeys_changed},
    {ApplyStep::FilePanel, preview_changed},
    {ApplyStep::NotebookPanel, rail_changed},
}};

// A step left out of the table leaves a zero-filled last row, whose step value 0 differs from its
// index, so the build stops.
constexpr bool table_in_enum_order() {
  for (size_t i = 0; i < kSteps.size(); ++i)
    if (static_cast<size_t>(kSteps[i].step) != i) return false;
  return true;
}
static_assert(table_in_enum_order(), "the step table lists every step once, in enum order");

}  // namespace

// The cast only lets both overloads share one switch: the other one picks a member and writes
// nothing.
const std::string& slot_chord(const AppPrefs& p, Slot s) { return slot_chord(const_cast<AppPrefs&>(p), s); }

std::string& slot_chord(AppPrefs& p, Slot s) {
  switch (s) {
    case Slot::Search: return p.hotkey;
    case Slot::Clip: return p.clipHotkey;
    case Slot::Files: return p.fileHotkey;
    case Slot::Notebook: return p.notebookHotkey;
    case Slot::Vault: return p.vaultHotkey;
  }
  // Reached only by a value outside the five slots.
  return p.hotkey;
}

std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> changed_hotkey_slots(const AppPrefs& old,
                                                                                const AppPrefs& now) {
  std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> out;
  // If clipHotkey goes from "Alt+C" to "off" and the rest stay, out holds one entry: Clip without
  // a chord.
  for (Slot s : kSlots)
    if (slot_chord(old, s) != slot_chord(now, s)) out.emplace_back(s, hotkey::Chord::parse_opt(slot_chord(now, s)));
  return out;
}

void set_builtin_apply_steps(ApplySteps& steps) {
  steps.set(ApplyStep::Theme,
            [](const ApplyContext& c) { kernel::ui_of(c.app).theme_pref.store(theme_pref_from(c.now.theme)); });
  steps.set(ApplyStep::Broadcast, [](const ApplyContext& c) { broadcast_prefs(c.app); });
  steps.set(ApplyStep::Language, [](const ApplyContext& c) {
    UiState& ui = kernel::ui_of(c.app);
    // The table runs this step on every save; this test keeps apply_lang() from running each time.
    if (set_language_from_pref(ui, c.now.lang)) apply_lang(c.app.shell, ui);
  });
  steps.set(ApplyStep::Autostart, [](const ApplyContext& c) {
    // Goes through the table's own hook, so a table given another hook does not touch the real
    // sign-in entry.
    Status s = c.steps.autostart(c.now.autostart);
    if (!s.ok()) log_line("autostart", s.error());
  });
  auto relayout_body = [](std::string_view label) {
    // The view is copied but not its characters: a label must outlive the table, as the string
    // literals below do.
    return [label](const ApplyContext& c) { (void)c.steps.relayout(c.app, label); };
  };
  steps.set(ApplyStep::SearchSheet, relayout_body("search"));
  steps.set(ApplyStep::FilePanel, relayout_body("filesearch"));
  steps.set(ApplyStep::NotebookPanel, relayout_body("notebook"));
  steps.set_autostart([](bool on) { return autostart::set_autostart(on); });
}

ApplySteps builtin_apply_steps() {
  ApplySteps steps;
  set_builtin_apply_steps(steps);
  return steps;
}

void run_apply_steps(const ApplySteps& steps, const ApplyContext& c) {
  for (const StepRow& row : kSteps) {
    // A save that changes only searchWidth runs the 13 unconditional rows, then SearchSheet. c.now
    // is already sanitised, so a value sanitised back to the stored one triggers no conditional
    // row.
    if (row.when && !row.when(c.old, c.now)) continue;
    steps.run(row.step, c);
  }
}

Status save_prefs_with(const kernel::AppHandle& app, const std::function<void(AppPrefs&)>& change,
                       const ApplySteps& steps) {
  // A failed write returns here, before any step. The locks are released once update_prefs()
  // returns, so a slow step does not hold up other writers.
  TAVIX_ASSIGN_OR_RETURN(c, update_prefs(kernel::config_dir_of(app), change));
  run_apply_steps(steps, ApplyContext{app, c.old, c.now, steps});
  return {};
}

Status save_prefs(const kernel::AppHandle& app, const AppPrefs& p) { return save_prefs(app, p, *app.apply); }

Status save_prefs(const kernel::AppHandle& app, const AppPrefs& p, const ApplySteps& steps) {
  // The page sends the whole record: it replaces the stored one (update_prefs
  // sanitises it before the write).
  return save_prefs_with(app, [&p](AppPrefs& stored) { stored = p; }, steps);
}

}  // namespace tavix::prefs

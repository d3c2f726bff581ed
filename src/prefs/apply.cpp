#include "prefs/apply.h"

#include "autostart/autostart.h"
#include "core/log.h"
#include "i18n/boot.h"
#include "i18n/lang.h"
#include "i18n/theme.h"
#include "platform/shell.h"
#include "prefs/broadcast.h"

namespace tavix::prefs {
namespace {

using Changed = bool (*)(const AppPrefs& old, const AppPrefs& now);

struct StepRow {
  ApplyStep step;
  std::string_view name;
  Changed when;  // nullptr: on every save
};

bool autostart_changed(const AppPrefs& a, const AppPrefs& b) { return a.autostart != b.autostart; }
bool width_changed(const AppPrefs& a, const AppPrefs& b) { return a.searchWidth != b.searchWidth; }
bool style_changed(const AppPrefs& a, const AppPrefs& b) { return a.dockStyle != b.dockStyle; }
bool hotkeys_changed(const AppPrefs& a, const AppPrefs& b) { return !changed_hotkey_slots(a, b).empty(); }
bool preview_changed(const AppPrefs& a, const AppPrefs& b) { return a.filePreview != b.filePreview; }
bool rail_changed(const AppPrefs& a, const AppPrefs& b) { return a.notebookRail != b.notebookRail; }

// The order in which a save reaches the running features.
constexpr std::array<StepRow, kApplyStepCount> kSteps = {{
    {ApplyStep::Theme, "theme", nullptr},
    {ApplyStep::Backdrops, "backdrops", nullptr},
    {ApplyStep::Broadcast, "broadcast", nullptr},
    {ApplyStep::Language, "language", nullptr},
    {ApplyStep::AgentServer, "agent-server", nullptr},
    {ApplyStep::PhoneServer, "phone-server", nullptr},
    {ApplyStep::MediaLibServer, "medialib-server", nullptr},
    {ApplyStep::FullScreen, "fullscreen", nullptr},
    {ApplyStep::CtxMenu, "ctx-menu", nullptr},
    {ApplyStep::SelectMenu, "select-menu", nullptr},
    {ApplyStep::EdgeScroll, "edge-scroll", nullptr},
    {ApplyStep::EdgeHotkey, "edge-hotkey", nullptr},
    {ApplyStep::LongPress, "long-press", nullptr},
    {ApplyStep::Autostart, "autostart", autostart_changed},
    {ApplyStep::SearchSheet, "search-sheet", width_changed},
    {ApplyStep::DockStyle, "dock-style", style_changed},
    {ApplyStep::Hotkeys, "hotkeys", hotkeys_changed},
    {ApplyStep::FilePanel, "file-panel", preview_changed},
    {ApplyStep::NotebookPanel, "notebook-panel", rail_changed},
}};

constexpr bool table_in_enum_order() {
  for (size_t i = 0; i < kSteps.size(); ++i)
    if (static_cast<size_t>(kSteps[i].step) != i) return false;
  return true;
}
static_assert(table_in_enum_order(), "the step table lists every step once, in enum order");

size_t idx(ApplyStep s) { return static_cast<size_t>(s); }

}  // namespace

std::string_view apply_step_name(ApplyStep s) { return idx(s) < kSteps.size() ? kSteps[idx(s)].name : "?"; }

const std::string& slot_chord(const AppPrefs& p, Slot s) {
  switch (s) {
    case Slot::Search: return p.hotkey;
    case Slot::Clip: return p.clipHotkey;
    case Slot::Files: return p.fileHotkey;
    case Slot::Notebook: return p.notebookHotkey;
    case Slot::Vault: return p.vaultHotkey;
  }
  return p.hotkey;
}

std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> changed_hotkey_slots(const AppPrefs& old,
                                                                                const AppPrefs& now) {
  std::vector<std::pair<Slot, std::optional<hotkey::Chord>>> out;
  for (Slot s : kSlots)
    if (slot_chord(old, s) != slot_chord(now, s)) out.emplace_back(s, hotkey::Chord::parse_opt(slot_chord(now, s)));
  return out;
}

ApplySteps::ApplySteps() {
  bodies_[idx(ApplyStep::Theme)] = [](const ApplyContext& c) { THEME_PREF.store(theme_pref_from(c.now.theme)); };
  bodies_[idx(ApplyStep::Broadcast)] = [](const ApplyContext& c) { broadcast_prefs(c.app); };
  bodies_[idx(ApplyStep::Language)] = [](const ApplyContext& c) {
    if (!set_language_from_pref(c.now.lang) || !c.app.shell) return;
    platform::Shell* shell = c.app.shell;
    shell->post_to_main([shell] { apply_lang(*shell); });
  };
  bodies_[idx(ApplyStep::Autostart)] = [this](const ApplyContext& c) {
    if (!autostart_) return;
    Status s = autostart_(c.now.autostart);
    if (!s.ok()) log_line("autostart", s.error());
  };
  auto relayout_body = [this](std::string_view label) {
    return [this, label](const ApplyContext& c) { (void)relayout(c.app, label); };
  };
  bodies_[idx(ApplyStep::SearchSheet)] = relayout_body("search");
  bodies_[idx(ApplyStep::FilePanel)] = relayout_body("filesearch");
  bodies_[idx(ApplyStep::NotebookPanel)] = relayout_body("notebook");
  autostart_ = [](bool on) { return autostart::set_autostart(on); };
}

void ApplySteps::set(ApplyStep step, Body body) { bodies_[idx(step)] = std::move(body); }

void ApplySteps::run_all(const ApplyContext& c) const {
  for (const StepRow& row : kSteps) {
    if (row.when && !row.when(c.old, c.now)) continue;
    run(row.step, c);
  }
}

void ApplySteps::run(ApplyStep step, const ApplyContext& c) const {
  if (const Body& b = bodies_[idx(step)]) b(c);
}

Status ApplySteps::relayout(const app::AppHandle& app, std::string_view label) const {
  return relayout_ ? relayout_(app, label) : Status{};
}

ApplySteps& apply_steps() {
  static ApplySteps steps;
  return steps;
}

Status save_prefs_with(const app::AppHandle& app, const std::function<void(AppPrefs&)>& change,
                       const ApplySteps& steps) {
  TAVIX_ASSIGN_OR_RETURN(c, update_prefs(change));
  steps.run_all(ApplyContext{app, c.old, c.now});
  return {};
}

Status save_prefs(const app::AppHandle& app, const AppPrefs& p, const ApplySteps& steps) {
  // The page sends the whole record: it replaces the stored one (update_prefs
  // sanitises it before the write).
  return save_prefs_with(app, [&p](AppPrefs& stored) { stored = p; }, steps);
}

}  // namespace tavix::prefs

/*
 * Stores one changed preference and then brings the running program into line with it. Every
 * writer goes through write_then, which hands an edit to update_prefs and, once that has
 * succeeded, runs the writer's own after-steps on the old and new records. Those steps may
 * broadcast the preferences, relayout a panel or re-apply a feature; the panel list writers have
 * none. An error from a relayout therefore arrives when the new value is already stored.
 */
#include "prefs/writers.h"

#include <vector>

#include "ctxmenu/ctx_norm.h"
#include "i18n/i18n.h"
#include "prefs/broadcast.h"
#include "prefs/sanitize.h"
#include "text/split.h"
#include "text/trim.h"
#include "panel_layout/panel_norm.h"

namespace tavix::prefs {
namespace {

using Change = std::function<void(AppPrefs&)>;

// The write, then (only when it succeeded) the after-steps with the change.
template <typename After>
auto write_then(const kernel::AppHandle& app, const ApplySteps& steps, const Change& change, After&& after)
    -> decltype(after(std::declval<const ApplyContext&>())) {
  // The edit and the after-steps run before this function returns, which is why the writers'
  // lambdas may capture their locals by reference.
  auto c = update_prefs(kernel::config_dir_of(app), change);
  // The return type follows `after`, so Error has to convert to both Status and
  // Result<std::string>.
  if (!c.ok()) return Error{c.error()};
  return after(ApplyContext{app, c->old, c->now, steps});
}

// Shared by the two panel lists; `field` selects which one is edited. The label is checked before
// anything is read or written, so an unknown panel leaves the file alone.
Status panel_list_writer(const kernel::AppHandle& app, const ApplySteps& steps, std::string_view label, bool on,
                         std::string AppPrefs::*field) {
  if (!panel_layout::is_panel_label(label)) return err("unknown panel: " + std::string(label));
  std::string name(label);
  return write_then(app, steps, [&](AppPrefs& p) { p.*field = toggle_csv_entry(p.*field, name, on); },
                    [](const ApplyContext&) -> Status { return {}; });
}

}  // namespace

// Removes every occurrence of the name before appending it once, so repeating a call adds no
// duplicate. With "a,b,a" and the name "a", on gives "b,a" and off gives "b"; switching on an
// entry that is already present moves it to the end.
std::string toggle_csv_entry(std::string_view list, std::string_view name, bool on) {
  std::vector<std::string_view> parts;
  for (std::string_view part : text::comma_list(list))
    if (part != name) parts.push_back(part);
  if (on) parts.push_back(name);
  // The parts are views into `list` and `name`, so the result is built as a string of its own; a
  // caller may then assign it back to the field that `list` views.
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

Status write_file_preview(const kernel::AppHandle& app, bool on, const ApplySteps& steps) {
  return write_then(app, steps, [on](AppPrefs& p) { p.filePreview = on; }, [&](const ApplyContext& c) {
    broadcast_prefs(c.app);
    return steps.relayout(c.app, "filesearch");
  });
}

// The width is reduced to its canonical keyword before the write; sanitising applies the same
// conversion again to the whole record.
Status write_search_width(const kernel::AppHandle& app, std::string_view width, const ApplySteps& steps) {
  std::string value(panel_layout::search_width_name(panel_layout::parse_search_width(width)));
  return write_then(app, steps, [&](AppPrefs& p) { p.searchWidth = value; }, [&](const ApplyContext& c) {
    broadcast_prefs(c.app);
    return steps.relayout(c.app, "search");
  });
}

Status write_notebook_dir(const kernel::AppHandle& app, std::string_view dir, const ApplySteps& steps) {
  // Storing a relative folder would quietly switch the notes to the default
  // root while the page believes its choice was kept: refuse it instead.
  std::string_view t = text::trim(dir);
  // Blank text passes this test and is stored as an empty folder.
  if (!t.empty() && !is_absolute_path(t))
    return err(tr_fmt("笔记目录要写完整路径：{dir}", {{"dir", t}}));
  // The untrimmed text is enough here, because sanitize_prefs trims it before the record is
  // written.
  std::string value(dir);
  return write_then(app, steps, [&](AppPrefs& p) { p.notebookDir = value; }, [](const ApplyContext& c) -> Status {
    broadcast_prefs(c.app);
    return {};
  });
}

Status write_notebook_rail(const kernel::AppHandle& app, bool on, const ApplySteps& steps) {
  return write_then(app, steps, [on](AppPrefs& p) { p.notebookRail = on; }, [&](const ApplyContext& c) {
    broadcast_prefs(c.app);
    return steps.relayout(c.app, "notebook");
  });
}

Status set_file_match_path_pref(const kernel::AppHandle& app, bool on, const ApplySteps& steps) {
  return write_then(app, steps, [on](AppPrefs& p) { p.fileMatchPath = on; }, [](const ApplyContext& c) -> Status {
    broadcast_prefs(c.app);
    return {};
  });
}

Status set_file_clear_on_show_pref(const kernel::AppHandle& app, bool on, const ApplySteps& steps) {
  return write_then(app, steps, [on](AppPrefs& p) { p.fileClearOnShow = on; }, [](const ApplyContext& c) -> Status {
    broadcast_prefs(c.app);
    return {};
  });
}

Status write_panel_pinned(const kernel::AppHandle& app, std::string_view label, bool pinned, const ApplySteps& steps) {
  return panel_list_writer(app, steps, label, pinned, &AppPrefs::pinnedPanels);
}

Status set_panel_minimize_on_blur(const kernel::AppHandle& app, std::string_view label, bool on, const ApplySteps& steps) {
  return panel_list_writer(app, steps, label, on, &AppPrefs::minimizeOnBlur);
}

Result<std::string> write_edge_hotkey(const kernel::AppHandle& app, Side side, std::string_view chord,
                                      const ApplySteps& steps) {
  std::string value = held_chord_text(chord);
  // A pointer to member picks the side once, so the edit and the returned value below use the same
  // field.
  std::string AppPrefs::*field = side == Side::Left ? &AppPrefs::edgeHotkeyLeft : &AppPrefs::edgeHotkeyRight;
  return write_then(app, steps, [&](AppPrefs& p) { p.*field = value; }, [&](const ApplyContext& c) -> Result<std::string> {
    steps.run(ApplyStep::EdgeHotkey, c);
    broadcast_prefs(c.app);
    // Taken from the record as written rather than from `value`, so the caller shows what is
    // really stored.
    return c.now.*field;
  });
}

Result<std::string> write_long_press(const kernel::AppHandle& app, std::string_view chord, const ApplySteps& steps) {
  std::string value = held_chord_text(chord);
  return write_then(app, steps, [&](AppPrefs& p) { p.longPressHotkey = value; },
                    [&](const ApplyContext& c) -> Result<std::string> {
                      steps.run(ApplyStep::LongPress, c);
                      broadcast_prefs(c.app);
                      return c.now.longPressHotkey;
                    });
}

// The given text replaces the whole list, unlike the panel lists, where one entry is toggled.
Status write_ctx_exclude(const kernel::AppHandle& app, std::string_view list, const ApplySteps& steps) {
  std::string value = ctxmenu::normalize_ctx_exclude(list);
  return write_then(app, steps, [&](AppPrefs& p) { p.ctxExclude = value; }, [&](const ApplyContext& c) -> Status {
    broadcast_prefs(c.app);
    steps.run(ApplyStep::CtxMenu, c);
    return {};
  });
}

}  // namespace tavix::prefs

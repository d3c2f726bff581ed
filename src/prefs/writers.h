// Writers that change one preference from a control of its own (a panel
// button, a recorder of the settings page, the context menu) and re-apply
// only what that key affects. Each reads the stored record, changes its key,
// sanitises and writes it under the preferences lock (update_prefs), then
// runs its after-steps; a failed write runs none of them.
//
// Threads: any thread; the page commands call them on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "kernel/commands.h"
#include "core/result.h"
#include "prefs/apply.h"

namespace tavix::prefs {

enum class Side : uint8_t { Left, Right };

// "a,b" without empty parts and without `name`, then `name` appended when on.
std::string toggle_csv_entry(std::string_view list, std::string_view name, bool on);

// filePreview; broadcast, then relayout of "filesearch" (its result).
Status write_file_preview(const kernel::AppHandle& app, bool on, const ApplySteps& steps);
// searchWidth as its canonical keyword; broadcast, relayout of "search".
Status write_search_width(const kernel::AppHandle& app, std::string_view width, const ApplySteps& steps);
// notebookDir; broadcast. A folder that is not an absolute path is refused
// (nothing written); an empty or blank text selects the default notes root.
Status write_notebook_dir(const kernel::AppHandle& app, std::string_view dir, const ApplySteps& steps);
// notebookRail; broadcast, relayout of "notebook".
Status write_notebook_rail(const kernel::AppHandle& app, bool on, const ApplySteps& steps);
// fileMatchPath; broadcast.
Status set_file_match_path_pref(const kernel::AppHandle& app, bool on, const ApplySteps& steps);
// fileClearOnShow; broadcast.
Status set_file_clear_on_show_pref(const kernel::AppHandle& app, bool on, const ApplySteps& steps);
// pinnedPanels / minimizeOnBlur with the label toggled; no broadcast (the
// panel has painted its button already). "unknown panel: {label}" for a
// label that is not one of the seven panels.
Status write_panel_pinned(const kernel::AppHandle& app, std::string_view label, bool pinned,
                          const ApplySteps& steps);
Status set_panel_minimize_on_blur(const kernel::AppHandle& app, std::string_view label, bool on,
                                  const ApplySteps& steps);
// edgeHotkeyLeft/Right and longPressHotkey: the chord's canonical text, or
// "off" when it does not parse; re-applies the feature, broadcasts, and
// gives the text as stored.
Result<std::string> write_edge_hotkey(const kernel::AppHandle& app, Side side, std::string_view chord,
                                      const ApplySteps& steps);
Result<std::string> write_long_press(const kernel::AppHandle& app, std::string_view chord,
                                     const ApplySteps& steps);
// ctxExclude from a whole list text; broadcast, then the context menu re-reads.
Status write_ctx_exclude(const kernel::AppHandle& app, std::string_view list, const ApplySteps& steps);

}  // namespace tavix::prefs

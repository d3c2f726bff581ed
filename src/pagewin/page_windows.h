// The page windows that are not panels: the item editor ("editor"), the
// settings ("settings"), the downloads list ("downloads"), the clip editor
// ("clipedit") and the sticky notes ("note_{entry id}"). Each is built on
// first use, placed beside the dock strip, and reused; what the editor and
// the clip editor show is handed over through AppState, which their pages
// read back when they load, so a window is reloaded only when that changed.
// Also the settings page's folder pickers and the clip editor's and notes'
// window commands, which act on the window that called them.
//
// Threads: the open_* functions and build_downloads() are safe from any
// thread: they store what the pages will read, then run their window work
// on the main thread (waited for; build_downloads() only posts it).
// Everything named *_main and on_window_event() run on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/listeners.h"
#include "pagewin/editor_seed.h"
#include "panels/panels.h"
#include "platform/file_picker.h"
#include "platform/shell.h"
#include "platform/window_control.h"
#include "records/clip.h"
#include "records/dock.h"
#include "store/app_state.h"

namespace tavix::pagewin {

struct PageWindowsDeps {
  platform::Shell* shell = nullptr;
  platform::WindowControl* control = nullptr;  // null: layout reads false, no taskbar changes
  panels::Panels* panels = nullptr;            // placement beside the dock, frame sizes
  AppState* state = nullptr;
  std::filesystem::path config;                // prefs.json's folder (the pickers' start folders)
  platform::FilePicker* files = nullptr;       // null: every folder dialog counts as cancelled
  // The work area of the dock's monitor (physical); null or none: unknown.
  std::function<std::optional<Rect>()> work_area;
  // A snapshot of a clipboard entry; null or none: no such entry.
  std::function<std::optional<ClipEditTarget>(std::string_view id)> clip_target;
};

struct EditorOpen {
  EditorSeedArgs seed;  // seed.id: the item to edit
  std::optional<std::string> view;
  std::optional<double> y, dpr;
};

// The clip editor window's state as the desktop reports it.
struct ClipEditLayout {
  bool maximized = false;
  bool on_top = false;
  friend bool operator==(const ClipEditLayout&, const ClipEditLayout&) = default;
};
// {"maximized":…,"onTop":…}
std::string clip_edit_layout_json(const ClipEditLayout& l);

inline constexpr std::string_view kEditorLabel = "editor";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kDownloadsLabel = "downloads";
inline constexpr std::string_view kClipEditLabel = "clipedit";
inline constexpr std::string_view kNotePrefix = "note_";

class PageWindows {
 public:
  explicit PageWindows(PageWindowsDeps deps);
  PageWindows(const PageWindows&) = delete;
  PageWindows& operator=(const PageWindows&) = delete;

  // ---- any thread ----
  Status open_editor(const EditorOpen& req);
  Status open_settings(std::optional<double> y, std::optional<double> dpr, std::optional<std::string> view);
  // Posts the build or re-show; failures are logged as "[dl] panel: {e}".
  void build_downloads(std::optional<double> y, std::optional<double> dpr, bool activate);
  Status open_clip_edit(const std::string& id);
  Status open_note(const std::string& id);

  // ---- main thread ----
  void build_downloads_main(std::optional<double> y, std::optional<double> dpr, bool activate);
  Status place_note_window_main(std::string_view label);
  Status note_resize_main(std::string_view label, double w, double h);
  Status close_note_main(std::string_view label);
  ClipEditLayout clip_edit_layout_main(std::string_view label);
  Result<ClipEditLayout> set_clip_edit_layout_main(std::string_view label, std::optional<bool> maximized,
                                                   std::optional<bool> on_top);
  std::optional<std::filesystem::path> pick_media_dir_main();
  std::optional<std::filesystem::path> pick_notebook_dir_main();
  void on_window_event(const platform::WindowEvent& e);

  // Told when the settings window is asked to close or is destroyed, so a
  // chord capture the page left running ends (the hotkeys join it at
  // install; main thread).
  Listeners<> settings_closed;

 private:
  std::optional<Rect> work_area() const;
  double dock_scale_main() const;
  Status place_main(std::string_view label, double w, double h, std::optional<double> y, double dpr);
  // An open form window brought back: placed beside the dock, shown, focused.
  Status raise_main(std::string_view label, double w, double h, std::optional<double> y, double dpr);
  // A new form window without a frame: made hidden and placed before it is
  // shown, so it never flashes where the toolkit would put it.
  Status create_main(platform::WindowOptions o, double w, double h, std::optional<double> y, double dpr);
  Status editor_main(const std::string& title, bool changed, std::optional<double> y, double dpr);
  Status settings_main(std::optional<double> y, std::optional<double> dpr, const std::string& view);
  Status clip_edit_main(const ClipEditTarget& entry, bool target_changed, bool kind_changed);
  Status note_main(const ClipEditTarget& entry);

  PageWindowsDeps deps_;
};

}  // namespace tavix::pagewin

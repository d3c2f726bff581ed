/*
 * Opens, reuses, sizes and places the editor, settings, downloads, clip editor and note windows.
 * An opening call prepares its request on the calling thread and hands the window work to a step
 * on the main thread. That step reuses the window with the wanted label, or creates it hidden,
 * places it and then shows it. What a page reads back is stored before its window is created or
 * reloaded, otherwise the page could load the previous request. Notes have one window per entry;
 * the other kinds share one fixed label each.
 */
#include "pagewin/page_windows.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/main_thread.h"
#include "i18n/i18n.h"
#include "pagewin/main_jobs.h"
#include "pagewin/window_sizes.h"
#include "pickers/pickers.h"
#include "platform/page_hooks.h"
#include "prefs/prefs_file.h"
#include "text/trim.h"
#include "panel_layout/placement.h"

namespace tavix::pagewin {
namespace {

constexpr double kEditorW = 460, kEditorH = 640;
constexpr double kDownloadsW = 360, kDownloadsH = 420;

// At least 1, so a tiny size never rounds to an empty window.
int px(double logical) { return std::max(1, panel_layout::nearest(logical)); }

// The error_code form does not throw: a missing or unreadable path simply counts as no folder.
bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

std::string note_title(std::string_view kind) {
  if (kind == "image") return tr("便签图片");
  if (kind == "files") return tr("便签文件");
  return tr("便签文本");
}

// A folder dialog of the settings page: it belongs to the settings window
// when that is open, else to the dock (main thread).
pickers::OpenRequest folder_request(platform::Shell& sh, std::string title) {
  pickers::OpenRequest req;
  req.owner = std::string(sh.has_window(kSettingsLabel) ? kSettingsLabel : "dock");
  req.folders = true;
  req.title = std::move(title);
  return req;
}

}  // namespace

// Written by hand because two booleans need no escaping. The keys match the argument names of
// set_clip_edit_layout.
std::string clip_edit_layout_json(const ClipEditLayout& l) {
  return std::string("{\"maximized\":") + (l.maximized ? "true" : "false") + ",\"onTop\":" + (l.on_top ? "true" : "false") +
         "}";
}

PageWindows::PageWindows(PageWindowsDeps deps) : deps_(std::move(deps)) {}

std::optional<Rect> PageWindows::work_area() const { return deps_.work_area ? deps_.work_area() : std::nullopt; }

// Falls back to 1.0 while the dock is not open or reports no positive scale, so callers always get
// a usable factor.
double PageWindows::dock_scale_main() const {
  platform::Shell& sh = *deps_.shell;
  if (!sh.has_window("dock")) return 1.0;
  double s = sh.scale_factor("dock");
  return s > 0 ? s : 1.0;
}

// Keeps only success or failure of the placement; its result value is not needed here.
Status PageWindows::place_main(std::string_view label, double w, double h, std::optional<double> y, double dpr) {
  auto r = deps_.panels->place_adjacent_dock(label, w, h, y, dpr);
  if (!r) return Error{r.error()};
  return {};
}

// Places before showing, so a hidden window does not flash up at its old spot. A placement error
// returns before the show; failures to show or focus are ignored.
Status PageWindows::raise_main(std::string_view label, double w, double h, std::optional<double> y, double dpr) {
  TAVIX_TRY(place_main(label, w, h, y, dpr));
  platform::Shell& sh = *deps_.shell;
  (void)sh.show(label);
  (void)sh.focus(label);
  return {};
}

// The caller sets label, page, title and resizing; the size, the missing frame and the hidden
// start are set here for all. The window stays hidden until it is placed, and an error on the way
// returns before the show.
Status PageWindows::create_main(platform::WindowOptions o, double w, double h, std::optional<double> y, double dpr) {
  platform::Shell& sh = *deps_.shell;
  o.width = px(w);
  o.height = px(h);
  o.decorations = false;
  o.visible = false;
  TAVIX_TRY(sh.create_window(o));
  TAVIX_TRY(place_main(o.label, w, h, y, dpr));
  return sh.show(o.label);
}

// ---- editor ----

Status PageWindows::open_editor(const EditorOpen& req) {
  // Only an id makes it an edit. A seed from an address, entry or command is still a new item.
  std::string title = tr(req.seed.id ? "编辑图标" : "新增图标");
  double dpr = req.dpr.value_or(1.0);
  auto prefill = editor_prefill(req.seed);
  // A refused address changes nothing, neither the stored request nor the window.
  if (!prefill) return Error{prefill.error()};
  // Stored before the window work, since the page reads it back. A second click on "+" with the
  // same seed gives an equal request, so changed is false. An absent view and an empty one count
  // as the same.
  bool changed = deps_.state->set_editor(EditorRequest{req.seed.id, req.view.value_or(""), std::move(*prefill)});
  std::optional<double> y = req.y;
  // The captures are copies, because the wait for the main thread is bounded and the job must not
  // refer to this call's locals.
  return run_on_main(*deps_.shell, [this, title, changed, y, dpr] { return editor_main(title, changed, y, dpr); });
}

// Reloading makes an open page fetch its target, view and prefill again. Changed or not, the
// window is then placed for the new y and raised.
Status PageWindows::editor_main(const std::string& title, bool changed, std::optional<double> y, double dpr) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(kEditorLabel);
  if (sh.has_window(label)) {
    // Unchanged: a half-filled form survives a second click on "+".
    if (changed) {
      (void)platform::push_page_hook_now(sh, platform::HookPush::PageReload, platform::NamedWindow{label});
      (void)sh.set_title(label, title);
    }
    return raise_main(label, kEditorW, kEditorH, y, dpr);
  }
  platform::WindowOptions o;
  o.label = label;
  o.page = "editor.html";
  o.title = title;
  o.resizable = false;
  return create_main(std::move(o), kEditorW, kEditorH, y, dpr);
}

// ---- settings ----

Status PageWindows::open_settings(std::optional<double> y, std::optional<double> dpr, std::optional<std::string> view) {
  std::string v = view.value_or("");
  return run_on_main(*deps_.shell, [this, y, dpr, v] { return settings_main(y, dpr, v); });
}

Status PageWindows::settings_main(std::optional<double> y, std::optional<double> dpr, const std::string& view) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  // Worked out first, because both the size and the placement depend on it. Without a dpr the
  // dock's own scale is used, where the editor takes 1.0.
  double scale = dpr ? *dpr : dock_scale_main();
  Size size = settings_size(work_area(), scale);
  // Stored in both cases: a new page reads it at load, while an open page is told through the hook
  // below. An empty view is stored but not pushed, so an open page stays where it is.
  deps_.state->set_settings_view(view);
  std::string label(kSettingsLabel);
  // The size is set again on each opening, since the work area or the scale may have changed since
  // the last one.
  if (sh.has_window(label)) {
    (void)sh.unminimize(label);
    (void)sh.set_size(label, px(size.w), px(size.h));
    TAVIX_TRY(place_main(label, size.w, size.h, y, scale));
    // A JSON string literal: quotes and backslashes reach the page intact.
    if (!view.empty()) (void)platform::push_page_hook_now(sh, platform::HookPush::SettingsView, nlohmann::json(view).dump());
    (void)sh.show(label);
    (void)sh.focus(label);
    return {};
  }
  platform::WindowOptions o;
  o.label = label;
  o.page = "settings.html";
  o.title = tr("设置");
  o.resizable = false;
  return create_main(std::move(o), size.w, size.h, y, scale);
}

// ---- downloads ----

void PageWindows::build_downloads(std::optional<double> y, std::optional<double> dpr, bool activate) {
  if (!deps_.shell->post_to_main([this, y, dpr, activate] { build_downloads_main(y, dpr, activate); }))
    log_raw("[dl] panel: the event loop has ended");
}

void PageWindows::build_downloads_main(std::optional<double> y, std::optional<double> dpr, bool activate) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(kDownloadsLabel);
  double scale = dpr.value_or(1.0);
  auto fail = [](const Status& s) { log_raw("[dl] panel: " + s.error()); };
  if (sh.has_window(label)) {
    // A download that starts only makes the list visible where it is.
    if (!activate) {
      (void)sh.show(label);
      return;
    }
    (void)sh.unminimize(label);
    // Set again here as well as at creation, because a window coming back from the taskbar would
    // otherwise keep its tab. Without window control this is skipped.
    if (deps_.control) (void)deps_.control->set_skip_taskbar(label, true);
    if (Status s = place_main(label, kDownloadsW, kDownloadsH, y, scale); !s) return fail(s);
    (void)sh.focus(label);
    (void)sh.show(label);
    return;
  }
  platform::WindowOptions o;
  o.label = label;
  o.page = "downloads.html";
  o.title = tr("下载");
  o.width = px(kDownloadsW);
  o.height = px(kDownloadsH);
  o.resizable = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.visible = false;
  // A download that starts by itself must not take the keyboard from what the user is doing.
  o.focus = activate;
  if (Status s = sh.create_window(o); !s) return fail(s);
  if (Status s = place_main(label, kDownloadsW, kDownloadsH, y, scale); !s) return fail(s);
  if (Status s = sh.show(label); !s) return fail(s);
  if (activate) (void)sh.focus(label);
}

// ---- clip editor ----

Status PageWindows::open_clip_edit(const std::string& id) {
  auto entry = deps_.clip_target ? deps_.clip_target(id) : std::nullopt;
  if (!entry) return err(tr("这条记录已经不在了"));
  // The swap stores the new request and returns the old one, so both flags come from a single
  // step. From a text entry to another text entry only target_changed is set; from text to a
  // picture both are; the same entry again sets neither.
  ClipEditRequest before = deps_.state->exchange_clip_edit(ClipEditRequest{id, entry->kind});
  bool target_changed = before.target != id;
  bool kind_changed = before.kind != entry->kind;
  ClipEditTarget e = *entry;
  return run_on_main(*deps_.shell,
                     [this, e, target_changed, kind_changed] { return clip_edit_main(e, target_changed, kind_changed); });
}

Status PageWindows::clip_edit_main(const ClipEditTarget& entry, bool target_changed, bool kind_changed) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label(kClipEditLabel);
  bool image = entry.kind == "image";
  std::string title = tr(image ? "编辑图片" : "编辑文本");
  double w = image ? 1000 : 720, h = image ? 720 : 560;
  if (sh.has_window(label)) {
    // The same entry again: an edit in progress survives.
    if (target_changed) {
      (void)platform::push_page_hook_now(sh, platform::HookPush::PageReload, platform::NamedWindow{label});
      (void)sh.set_title(label, title);
    }
    // Resized only when the kind changes, for instance from 720 by 560 for text to 1000 by 720 for
    // a picture.
    if (kind_changed) (void)sh.set_size(label, px(w), px(h));
    return raise_main(label, w, h, std::nullopt, 1.0);
  }
  platform::WindowOptions o;
  o.label = label;
  o.page = "clipedit.html";
  o.title = title;
  o.resizable = true;
  return create_main(std::move(o), w, h, std::nullopt, 1.0);
}

// Reads the window's present state on each call; nothing is remembered here, so changes made
// outside the page are seen too.
ClipEditLayout PageWindows::clip_edit_layout_main(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.control) return {};
  return ClipEditLayout{deps_.control->is_maximized(label), deps_.control->is_keep_above(label)};
}

Result<ClipEditLayout> PageWindows::set_clip_edit_layout_main(std::string_view label, std::optional<bool> maximized,
                                                              std::optional<bool> on_top) {
  TAVIX_ASSERT_MAIN_THREAD();
  // Without window control a change is an error, but a call that asks for no change still succeeds
  // and returns the layout.
  if ((maximized || on_top) && !deps_.control) return err("window not found: " + std::string(label));
  // Applied in this order, and an error returns at once: when maximizing fails, the on-top state
  // is not touched.
  if (maximized) TAVIX_TRY(deps_.control->set_maximized(label, *maximized));
  if (on_top) TAVIX_TRY(deps_.control->set_keep_above(label, *on_top));
  return clip_edit_layout_main(label);
}

// ---- sticky notes ----

Status PageWindows::open_note(const std::string& id) {
  // The entry first: a note whose entry left the history is not brought back.
  auto entry = deps_.clip_target ? deps_.clip_target(id) : std::nullopt;
  if (!entry) return err(tr("这条记录已经不在了"));
  ClipEditTarget e = *entry;
  // The window label is built from this id, so it has to be the one asked for; opening the same
  // entry again then finds its note.
  e.id = id;
  return run_on_main(*deps_.shell, [this, e] { return note_main(e); });
}

Status PageWindows::note_main(const ClipEditTarget& entry) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  std::string label = std::string(kNotePrefix) + entry.id;
  // An open note is only brought forward. It keeps the place and size the user gave it.
  if (sh.has_window(label)) {
    (void)sh.show(label);
    (void)sh.focus(label);
    return {};
  }
  Size size = note_size(entry.kind, entry.w, entry.h, work_area(), dock_scale_main());
  bool image = entry.kind == "image";
  platform::WindowOptions o;
  o.label = label;
  o.page = "clipnote.html";
  o.title = note_title(entry.kind);
  o.width = px(size.w);
  o.height = px(size.h);
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.visible = false;
  o.takes_file_drops = false;
  // A picture is the whole window: zoomed by the page, not by the frame.
  o.resizable = !image;
  // A picture's window is transparent, so nothing but the picture shows.
  o.transparent = image;
  TAVIX_TRY(sh.create_window(o));
  // The order matters: the cascade step starts from the position this placement gives, and the
  // note is shown only after both.
  TAVIX_TRY(place_main(label, size.w, size.h, std::nullopt, 1.0));
  TAVIX_TRY(place_note_window_main(label));
  TAVIX_TRY(sh.show(label));
  (void)sh.focus(label);
  return {};
}

Status PageWindows::place_note_window_main(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  int n = 0;
  // Counts note windows by label prefix. The bare prefix without an id does not count.
  for (const std::string& l : sh.window_labels())
    if (l.size() > kNotePrefix.size() && l.starts_with(kNotePrefix)) ++n;
  if (n == 0) return {};
  auto work = work_area();
  auto outer = sh.outer_rect(label);
  // Without a work area or an outer rectangle there is nothing to compute from, so the note stays
  // where place_main put it and the call succeeds.
  if (!work || !outer) return {};
  Point2 at = note_cascade(n, *work, Point2{outer->x, outer->y}, Point2{outer->width, outer->height});
  return sh.set_position(label, at.x, at.y);
}

Status PageWindows::note_resize_main(std::string_view label, double w, double h) {
  TAVIX_ASSERT_MAIN_THREAD();
  platform::Shell& sh = *deps_.shell;
  double scale = sh.scale_factor(label);
  // Written as a negation so that NaN is replaced too, not just zero and negative values.
  if (!(scale > 0)) scale = 1.0;
  auto [fx, fy] = deps_.panels->window_frame_size(label);
  auto work = work_area();
  // Stays empty when the rectangle cannot be read; the plan then works without a current position.
  std::optional<Point2> at;
  if (auto outer = sh.outer_rect(label)) at = Point2{outer->x, outer->y};
  NoteResize plan = note_resize_plan(w, h, scale, Point2{fx, fy}, work, at);
  TAVIX_TRY(sh.set_size(label, plan.w, plan.h));
  // The plan holds a move only when the new size calls for one; otherwise the note is resized
  // where it stands.
  if (plan.move) TAVIX_TRY(sh.set_position(label, plan.move->x, plan.move->y));
  return {};
}

Status PageWindows::close_note_main(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  return deps_.shell->close(label);
}

// ---- settings page: folders ----

std::optional<std::filesystem::path> PageWindows::pick_media_dir_main() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.files) return std::nullopt;
  // Read from the file on each call, so folders saved since the last dialog are taken into
  // account.
  AppPrefs p = prefs::load_prefs(deps_.config);
  pickers::OpenRequest req = folder_request(*deps_.shell, "选择媒体目录");
  // Walks from the end, so the dialog starts in the last listed root that still exists. With roots
  // A, B and C and C deleted, it starts in B; when none exists, the start is left unset.
  for (auto it = p.mediaRoots.rbegin(); it != p.mediaRoots.rend(); ++it) {
    if (is_dir(it->path)) {
      req.start = it->path;
      break;
    }
  }
  return pickers::pick_open_path(*deps_.files, req);
}

std::optional<std::filesystem::path> PageWindows::pick_notebook_dir_main() {
  TAVIX_ASSERT_MAIN_THREAD();
  if (!deps_.files) return std::nullopt;
  AppPrefs p = prefs::load_prefs(deps_.config);
  pickers::OpenRequest req = folder_request(*deps_.shell, "选择笔记目录");
  // Trimmed, so stray spaces around the saved folder do not become part of the path.
  req.start = std::string(text::trim(p.notebookDir));
  return pickers::pick_open_path(*deps_.files, req);
}

// ---- window events ----

void PageWindows::on_window_event(const platform::WindowEvent& e) {
  if (e.label == kSettingsLabel) {
    // Either event notifies, so a window destroyed without a close request is noticed too. A
    // closing that raises both notifies twice, and listeners must cope with that.
    if (e.kind == platform::WindowEventKind::CloseRequested || e.kind == platform::WindowEventKind::Destroyed) {
      settings_closed.notify();
    }
  } else if (e.label == kDownloadsLabel) {
    // Back from the taskbar: the tab goes again.
    if (e.kind == platform::WindowEventKind::Focused && e.flag && !deps_.shell->is_minimized(e.label) &&
        deps_.control)
      (void)deps_.control->set_skip_taskbar(e.label, true);
  }
}

}  // namespace tavix::pagewin

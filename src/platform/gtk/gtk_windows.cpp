// Window operations of the GTK shell: building a window around a web view,
// and the per-window signals that become window events.
#include <cstdio>

#include "core/log.h"
#include "core/main_thread.h"
#include "platform/gtk/bridge_text.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/input_method_gtk.h"
#include "platform/gtk/shell_window.h"
#include "platform/gtk/toolkit_types.h"
#include "platform/gtk/x11_props.h"
#include "platform/uri_list.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's; ours is tavix::Status

namespace tavix::platform::gtk {
namespace {

const char* const k_program_pages[] = {"app://*/*", nullptr};

// How long a new framed window waits for the manager to tell its frame.
constexpr int kFrameAnswerMs = 250;

// The message handler lives in a script world of its own: the page's scripts,
// and any frame inside the page (which could come from anywhere), run in the
// main world and cannot see it. This relay, added to that world in the top
// frame of the program's pages only, passes the bridge's calls on: the bridge
// (main world) sends each call as a DOM event on the document, which both
// worlds share.
constexpr const char* k_bridge_world = "tavix-bridge";
constexpr const char* k_relay_js = R"JS((() => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!h || window.top !== window) return;
  // A call is one string, passed on as it is: "<id>:<name length>:<name>
  // <kind><body>" (the program reads it; see parse_page_call).
  document.addEventListener('__tavix_ipc', (e) => {
    if (typeof e.detail !== 'string') return;
    e.stopImmediatePropagation();
    h.postMessage(e.detail);
  });
})();)JS";

WebKitUserScript* page_script(const std::string& source, WebKitUserScriptInjectionTime when) {
  // Top frame only and only on the program's own pages: an outside page (or an
  // outside frame inside one of ours) never sees the bridge.
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, k_program_pages, nullptr);
}

// A fixed-size window's size hints: minimum = maximum = its size, so the
// window manager offers no resizing (and no maximising).
void pin_size(GtkWindow* win, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

int window_scale(GtkWidget* win) { return std::max(1, gtk_widget_get_scale_factor(win)); }

// A manager that tells frames (_NET_FRAME_EXTENTS) has not told this
// window's yet: it is still putting its frame around the window, and that
// frame, just made, is 1x1 until the manager sizes it.
bool frame_untold(GdkWindow* gw) {
  if (!GDK_IS_X11_WINDOW(gw)) return false;
  GdkScreen* screen = gdk_window_get_screen(gw);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))) return false;
  return long_prop(gdk_x11_window_get_xid(gw), "_NET_FRAME_EXTENTS", XA_CARDINAL).size() != 4;
}

std::optional<Rect> frame_rect(GtkWidget* win) {
  int scale = window_scale(win);
  GdkWindow* gw = gtk_widget_get_window(win);
  if (gw && gtk_widget_get_realized(win)) {
    GdkRectangle r;
    if (frame_untold(gw)) {
      // What stands on screen is the window itself.
      gdk_window_get_origin(gw, &r.x, &r.y);
      r.width = gdk_window_get_width(gw);
      r.height = gdk_window_get_height(gw);
    } else {
      // The frame (with the manager's decorations): configure events under a
      // reparenting manager give frame-relative positions, so ask GDK.
      gdk_window_get_frame_extents(gw, &r);
    }
    return to_physical(r, scale);
  }
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(win), &x, &y);
  gtk_window_get_size(GTK_WINDOW(win), &w, &h);
  return to_physical(GdkRectangle{x, y, w, h}, scale);
}

}  // namespace

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::find_view(WebKitWebView* view) const {
  return static_cast<Window*>(g_object_get_data(G_OBJECT(view), "tavix-window"));
}

GtkWidget* GtkShell::native_window(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* GtkShell::native_view(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  return w ? w->view : nullptr;
}

Status GtkShell::create_window(const WindowOptions& o) { return create_window_in(o, nullptr); }

Status GtkShell::create_window_in(const WindowOptions& o, WebKitWebContext* site_context) {
  TAVIX_ASSERT_MAIN_THREAD();
  if (site_context && !is_outside_page(o.page)) return err("only an outside page opens in another web context");
  if (o.label.empty()) return err("a window needs a label");
  if (find(o.label)) return err("a window labelled " + o.label + " already exists");
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = o.label;
  w->program = !is_outside_page(o.page);
  w->resizable = o.resizable;
  w->on_page_load = o.on_page_load;
  std::string url = page_url(o.page);

  w->ucm = webkit_user_content_manager_new();
  WebKitWebView* related = nullptr;
  if (w->program) {
    // One content manager per view, so a message tells which window sent it.
    g_signal_connect(w->ucm, "script-message-received::ipc", G_CALLBACK(ShellCallbacks::on_message), w.get());
    webkit_user_content_manager_register_script_message_handler_in_world(w->ucm, "ipc", k_bridge_world);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(k_relay_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_bridge_world, k_program_pages,
                                         nullptr);
    webkit_user_content_manager_add_script(w->ucm, relay);
    webkit_user_script_unref(relay);
    if (bridge_js_) {
      WebKitUserScript* s = page_script(*bridge_js_, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
      webkit_user_content_manager_add_script(w->ucm, s);
      webkit_user_script_unref(s);
    }
    // Test hook (only with TAVIX_E2E_SCRIPT set): a bare echo beside the bridge,
    // the yardstick of the round-trip benchmark.
    if (opts_.test_mode) {
      g_signal_connect(w->ucm, "script-message-received::e2e_echo", G_CALLBACK(ShellCallbacks::on_test_echo), w.get());
      webkit_user_content_manager_register_script_message_handler(w->ucm, "e2e_echo");
    }
    // Test hook (only with TAVIX_E2E_SCRIPT set): the test's script runs in the dock page.
    if (!opts_.test_script.empty() && o.label == "dock") {
      WebKitUserScript* s = page_script(opts_.test_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
      webkit_user_content_manager_add_script(w->ucm, s);
      webkit_user_script_unref(s);
    }
    // Test hook (only with TAVIX_E2E_PANEL_SCRIPT set): the test's script runs in the other pages.
    if (!opts_.test_panel_script.empty() && o.label != "dock") {
      WebKitUserScript* s = page_script(opts_.test_panel_script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
      webkit_user_content_manager_add_script(w->ucm, s);
      webkit_user_script_unref(s);
    }
    // The program's pages share one web process; outside sites get their own.
    for (auto& [label, other] : windows_) {
      if (other->program) {
        related = other->view;
        break;
      }
    }
  }
  WebKitSettings* settings = w->program ? program_settings_ : site_settings_;
  if (related) {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                           w->ucm, "settings", settings, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", site_context ? site_context : context_,
                                           "user-content-manager",
                                           w->ucm, "settings", settings, nullptr));
  }
  g_object_set_data(G_OBJECT(w->view), "tavix-window", w.get());
  use_toplevel_input_method(w->view);
  w->ref->view = w->view;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  GtkWindow* gwin = GTK_WINDOW(win);
  if (!o.title.empty()) gtk_window_set_title(gwin, o.title.c_str());
  // Resizable to the toolkit, always: GTK gives a fixed-size window its
  // content's natural size, and a web view's is the page as laid out at the
  // current size, so such a window could grow but never shrink again. A
  // fixed-size window is held at its size by its hints instead.
  gtk_window_set_resizable(gwin, TRUE);
  gtk_window_set_default_size(gwin, std::max(1, o.width), std::max(1, o.height));
  if (!o.resizable) pin_size(gwin, std::max(1, o.width), std::max(1, o.height));
  gtk_window_set_decorated(gwin, o.decorations);
  gtk_window_set_keep_above(gwin, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(gwin, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(gwin, o.skip_taskbar);
  gtk_window_set_focus_on_map(gwin, o.focus);
  if (!o.accept_focus) gtk_window_set_accept_focus(gwin, FALSE);
  w->keep_on_close = o.keep_on_close;
  gtk_window_set_type_hint(gwin, type_hint(o.role));
  if (o.role == WindowRole::Dock) gtk_window_stick(gwin);
  if (o.x && o.y) gtk_window_move(gwin, *o.x, *o.y);
  if (o.transparent) {
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, v);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  Window* raw = w.get();
  g_signal_connect(win, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), raw);
  g_signal_connect(win, "destroy", G_CALLBACK(ShellCallbacks::on_destroy), raw);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(ShellCallbacks::on_focus_in), raw);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(ShellCallbacks::on_focus_out), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(ShellCallbacks::on_configure), raw);
  g_signal_connect(win, "window-state-event", G_CALLBACK(ShellCallbacks::on_window_state), raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), raw);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(ShellCallbacks::on_button_press), raw);
  if (o.takes_file_drops) {
    // Ahead of the view's own handlers, which then never see an outside
    // file drag; drags inside the page pass through to them.
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(ShellCallbacks::on_drag_motion), raw);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(ShellCallbacks::on_drag_leave), raw);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(ShellCallbacks::on_drag_drop), raw);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(ShellCallbacks::on_drag_data_received), raw);
  }
  // Pastes the program may take before the engine (Shell::set_paste_hook),
  // and the engine's context menu, whose grab is no focus loss.
  if (raw->program) {
    g_signal_connect(w->view, "key-press-event", G_CALLBACK(ShellCallbacks::on_key_press), raw);
    g_signal_connect(w->view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), raw);
    g_signal_connect(w->view, "context-menu-dismissed", G_CALLBACK(ShellCallbacks::on_context_menu_dismissed), raw);
  }
  // Program windows stay on the program's pages; site windows browse freely.
  if (raw->program) g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), raw);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated), raw);
  if (opts_.test_mode) g_signal_connect(w->view, "notify::title", G_CALLBACK(ShellCallbacks::on_title), raw);

  windows_.emplace(o.label, std::move(w));
  webkit_web_view_load_uri(raw->view, url.c_str());
  // A framed window's first placement counts its frame (a saved outer size
  // less the frame is its inner size), and the manager tells the frame of
  // a mapped window only: ask for it before the window is shown.
  if (o.decorations) {
    gtk_widget_realize(win);
    if (GdkWindow* gw = gtk_widget_get_window(win); gw && GDK_IS_X11_WINDOW(gw))
      (void)request_frame_extents(gdk_x11_window_get_xid(gw), kFrameAnswerMs);
  }
  if (o.visible) gtk_widget_show(win);
  return {};
}

bool GtkShell::has_window(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  return find(label) != nullptr;
}

std::vector<std::string> GtkShell::window_labels() const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

#define TAVIX_WINDOW_OR_FAIL(w, label)                                        \
  Window* w = find(label);                                                  \
  if (!w) return err("window not found: " + std::string(label))

Status GtkShell::show(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_widget_show(w->window);
  return {};
}

Status GtkShell::set_title(std::string_view label, std::string title) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

Status GtkShell::hide(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_widget_hide(w->window);
  return {};
}

Status GtkShell::focus(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  // With the server's time: a request without one (or with an old event's)
  // is refused by focus-stealing prevention (openbox).
  GdkWindow* gw = gtk_widget_get_window(w->window);
  guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(w->window), t);
  return {};
}

// A press older than this may have been followed by the user's input to
// another program, whose focus the window manager then rightly keeps; the
// menu a press opens is shown well within it, even on a loaded machine.
constexpr std::chrono::milliseconds kPressFresh{2000};

Status GtkShell::focus_for_press(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  if (!last_press_ || last_press_->time == 0 || std::chrono::steady_clock::now() - last_press_->at > kPressFresh)
    return focus(label);
  gtk_window_present_with_time(GTK_WINDOW(w->window), last_press_->time);
  return {};
}

Status GtkShell::begin_move(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  if (!w->last_press) return err("no button press to move from");
  const Window::Press& p = *w->last_press;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), p.button, p.root_x, p.root_y, p.time);
  w->moving = true;
  return {};
}

bool GtkShell::move_under_way(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  if (!w || !w->moving) return false;
  GdkWindow* gw = gtk_widget_get_window(w->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask = GdkModifierType(0);
  if (gw && pointer) gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  if (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) return true;
  w->moving = false;  // the button is up: the move is over
  return false;
}

Status GtkShell::minimize(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_window_iconify(GTK_WINDOW(w->window));
  w->minimized = true;  // the manager's confirmation arrives later as a state event
  return {};
}

Status GtkShell::unminimize(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  w->minimized = false;
  return {};
}

Status GtkShell::close(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  gtk_window_close(GTK_WINDOW(w->window));  // delete-event first, like a close by the user
  return {};
}

Status GtkShell::set_position(std::string_view label, int x, int y) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  int scale = window_scale(w->window);
  gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
  return {};
}

Status GtkShell::set_size(std::string_view label, int width, int height) {
  TAVIX_ASSERT_MAIN_THREAD();
  TAVIX_WINDOW_OR_FAIL(w, label);
  if (width <= 0 || height <= 0) return err("window size must be positive");
  // The hints first: while the old ones stand the window manager refuses
  // any other size.
  if (!w->resizable) pin_size(GTK_WINDOW(w->window), width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

#undef TAVIX_WINDOW_OR_FAIL

std::optional<Rect> GtkShell::outer_rect(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  if (!w) return std::nullopt;
  return frame_rect(w->window);
}

bool GtkShell::is_visible(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool GtkShell::is_minimized(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  return w && w->minimized;
}

double GtkShell::scale_factor(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  Window* w = find(label);
  return w ? static_cast<double>(window_scale(w->window)) : 1.0;
}

void GtkShell::window_destroyed(Window& w) {
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.ucm, &w);
  g_object_set_data(G_OBJECT(w.view), "tavix-window", nullptr);
  w.ref->view = nullptr;
  g_object_unref(w.ucm);
  std::string label = w.label;
  windows_.erase(windows_.find(label));  // w is gone from here on
  if (client_) client_->on_window_event(WindowEvent{label, WindowEventKind::Destroyed, false});
  // The last window gone asks the loop to end, as closing the last window does.
  if (windows_.empty() && running_) request_exit(0);
}

// ---- per-window signals ----

gboolean ShellCallbacks::on_delete(GtkWidget*, GdkEvent*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->shell->send_event(*w, WindowEventKind::CloseRequested);
  return w->keep_on_close ? TRUE : FALSE;  // the window closes unless its owner keeps it
}

void ShellCallbacks::on_destroy(GtkWidget*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->shell->window_destroyed(*w);
}

gboolean ShellCallbacks::on_focus_in(GtkWidget*, GdkEvent*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->shell->send_event(*w, WindowEventKind::Focused, true);
  return FALSE;
}

gboolean ShellCallbacks::on_focus_out(GtkWidget*, GdkEvent*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (w->context_menu_up) return FALSE;  // reported when the menu goes, if the focus went too
  w->shell->send_event(*w, WindowEventKind::Blurred, false);
  return FALSE;
}

// ---- file drops from outside ----

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that offers a list of files.
bool outside_file_drag(GdkDragContext* c) {
  if (gtk_drag_get_source_widget(c) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(c); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

}  // namespace

gboolean ShellCallbacks::on_drag_motion(GtkWidget*, GdkDragContext* c, gint, gint, guint time, gpointer) {
  if (!outside_file_drag(c)) return FALSE;
  gdk_drag_status(c, GDK_ACTION_COPY, time);
  return TRUE;  // handled: the view's own handler does not run
}

void ShellCallbacks::on_drag_leave(GtkWidget* view, GdkDragContext* c, guint, gpointer) {
  if (outside_file_drag(c)) g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean ShellCallbacks::on_drag_drop(GtkWidget* view, GdkDragContext* c, gint, gint, guint time, gpointer ud) {
  if (!outside_file_drag(c)) return FALSE;
  auto* w = static_cast<GtkShell::Window*>(ud);
  w->drop_pending = true;
  gtk_drag_get_data(view, c, uri_list_atom(), time);
  return TRUE;
}

void ShellCallbacks::on_drag_data_received(GtkWidget* view, GdkDragContext* c, gint, gint, GtkSelectionData* data,
                                           guint, guint time, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (!w->drop_pending || gtk_selection_data_get_target(data) != uri_list_atom()) return;
  w->drop_pending = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint len = gtk_selection_data_get_length(data);
  if (bytes && len > 0)
    paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)));
  gtk_drag_finish(c, !paths.empty(), FALSE, time);
  if (!paths.empty()) w->shell->send_files(*w, std::move(paths));
}

gboolean ShellCallbacks::on_configure(GtkWidget* win, GdkEvent*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  auto r = frame_rect(win);
  if (r) {
    bool moved = !w->last_rect || w->last_rect->x != r->x || w->last_rect->y != r->y;
    bool resized = !w->last_rect || w->last_rect->width != r->width || w->last_rect->height != r->height;
    w->last_rect = r;
    if (moved) w->shell->send_event(*w, WindowEventKind::Moved);
    if (resized) w->shell->send_event(*w, WindowEventKind::Resized);
  }
  return FALSE;
}

gboolean ShellCallbacks::on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return FALSE;
}

gboolean ShellCallbacks::on_button_press(GtkWidget*, GdkEventButton* e, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (e->type == GDK_BUTTON_PRESS) {
    w->last_press = GtkShell::Window::Press{static_cast<int>(e->button), static_cast<int>(e->x_root),
                                            static_cast<int>(e->y_root), e->time};
    if (w->shell) w->shell->last_press_ = GtkShell::LastPress{e->time, std::chrono::steady_clock::now()};
  }
  return FALSE;  // the page sees every press
}

gboolean ShellCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                          gpointer ud) {
  if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: WebKit's own handling
  auto* w = static_cast<GtkShell::Window*>(ud);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  WebKitURIRequest* req = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && program_window_may_load(uri)) return FALSE;
  // A program page that loses its page loses its bridge; a new window from
  // it would be a window without a label. Neither is allowed.
  log_line("shell", "cancelled a navigation to " + uri_scheme(uri ? uri : "") + ": in window " + w->label);
  webkit_policy_decision_ignore(d);
  return TRUE;
}

void ShellCallbacks::on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  if (w->on_page_load && (ev == WEBKIT_LOAD_STARTED || ev == WEBKIT_LOAD_FINISHED))
    w->on_page_load(ev == WEBKIT_LOAD_STARTED ? "Started" : "Finished");
  if (ev == WEBKIT_LOAD_COMMITTED) {
    ++w->ref->generation;  // replies meant for the previous document are dropped
    w->refused_call_logged = false;
    w->refused_scheme_logged = false;
  }
  if (ev == WEBKIT_LOAD_FINISHED && w->shell->opts_.test_mode) {
    std::printf("E2E loaded %s %s\n", w->label.c_str(), webkit_web_view_get_uri(view));
    std::fflush(stdout);
  }
}

void ShellCallbacks::on_test_echo(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  JSCValue* msg = webkit_javascript_result_get_js_value(r);
  JSCValue* id = jsc_value_object_get_property(msg, "id");
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  gchar* text = jsc_value_to_string(args);
  std::string js = "window.__e2eEcho(" + std::to_string(jsc_value_to_int32(id)) + "," + js_string_literal(text) + ")";
  g_free(text);
  g_object_unref(id);
  g_object_unref(args);
  webkit_web_view_evaluate_javascript(w->view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void ShellCallbacks::on_title(GObject*, GParamSpec*, gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  const char* t = webkit_web_view_get_title(w->view);
  std::printf("E2E title %s %s\n", w->label.c_str(), t ? t : "");
  std::fflush(stdout);
}

void ShellCallbacks::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason why,
                                               gpointer ud) {
  auto* w = static_cast<GtkShell::Window*>(ud);
  const char* reason = why == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                       : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                          : "was ended";
  log_line("shell", std::string("the page process of window ") + w->label + " " + reason + "; reloading");
  webkit_web_view_reload(view);
}

}  // namespace tavix::platform::gtk

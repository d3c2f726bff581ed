// The shell's record of one window (internal to the GTK shell; main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_shell.h"

namespace tavix::platform::gtk {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool program = false;          // created for one of the program's pages
  bool minimized = false;
  bool resizable = true;         // false: held at its size by its size hints
  bool keep_on_close = false;    // a close request is reported, the window stays
  bool refused_call_logged = false;    // one log line per document for refused calls
  bool refused_scheme_logged = false;  // … and for refused scheme requests
  std::optional<Rect> last_rect; // physical pixels, to tell moves from resizes
  std::function<void(std::string_view)> on_page_load;
  // The last button press in the view (what a move started by the page needs).
  struct Press {
    int button = 0;
    int root_x = 0, root_y = 0;  // logical pixels
    guint32 time = 0;
  };
  std::optional<Press> last_press;
  bool moving = false;           // a move the shell started, until the button is up
  bool drop_pending = false;     // a file drop asked for its data, not yet received
  bool context_menu_up = false;  // the engine's context menu is shown over the page
  std::shared_ptr<ViewRef> ref = std::make_shared<ViewRef>();
};

// Signal handlers (they need the shell's private members).
struct ShellCallbacks {
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer ud);
  static void on_app_scheme(WebKitURISchemeRequest* req, gpointer ud);
  static void on_file_scheme(WebKitURISchemeRequest* req, gpointer ud);
  static void on_thumb_scheme(WebKitURISchemeRequest* req, gpointer ud);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer ud);
  static void on_destroy(GtkWidget*, gpointer ud);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer ud);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer ud);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer ud);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer ud);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer ud);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* e, gpointer ud);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer ud);
  static void on_context_menu_dismissed(WebKitWebView*, gpointer ud);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, gpointer ud);
  static void on_drag_leave(GtkWidget*, GdkDragContext* c, guint time, gpointer ud);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* c, gint x, gint y, guint time, gpointer ud);
  static void on_drag_data_received(GtkWidget*, GdkDragContext* c, gint x, gint y, GtkSelectionData* data,
                                    guint info, guint time, gpointer ud);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer ud);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                   gpointer ud);
  static void on_title(GObject*, GParamSpec*, gpointer ud);
  static void on_test_echo(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer ud);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer ud);
  static void on_theme(GObject*, GParamSpec*, gpointer ud);
  static void on_color_scheme(GSettings*, gchar* key, gpointer ud);
  static void on_eval_done(GObject* view, GAsyncResult* res, gpointer ud);
};

}  // namespace tavix::platform::gtk

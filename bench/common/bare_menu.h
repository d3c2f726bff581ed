// The half the menu yardsticks (bench/panels/menu, bench/ctxmenu) share: the
// least a program does to hold a menu page ready. An undecorated keep-above
// window with the page already loaded from the ui folder, a stub bridge
// injected before the page's own scripts and a probe after them. The page's
// lines to the "bench" message handler are printed on stdout, one a line;
// "close" hides the window instead (after the page's __onHide), as the
// program does. "loaded" is printed once the page has loaded.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace bare_menu {

struct Menu {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  void (*on_closed)() = nullptr;  // after a "close" hid the window
};

inline Menu& menu() {
  static Menu m;
  return m;
}

inline std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(menu().view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

inline void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::string msg = s ? s : "";
  g_free(s);
  if (msg == "close") {
    eval("window.__onHide && window.__onHide()");
    gtk_widget_hide(menu().window);
    if (menu().on_closed) menu().on_closed();
  } else {
    std::printf("%s\n", msg.c_str());
    std::fflush(stdout);
  }
}

inline void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

// Builds the window (not shown yet) and starts loading file://<ui>/<page>.
inline Menu& make(const std::string& ui, const char* page, const char* title, const std::string& stub,
                  const std::string& probe, int width, int height) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  webkit_user_content_manager_add_script(
      ucm, webkit_user_script_new(stub.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(
      ucm, webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  Menu& m = menu();
  m.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", ucm, nullptr));
  g_signal_connect(m.view, "load-changed", G_CALLBACK(on_load), nullptr);

  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (title) gtk_window_set_title(GTK_WINDOW(m.window), title);
  gtk_window_set_decorated(GTK_WINDOW(m.window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(m.window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m.window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(m.window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(GTK_WINDOW(m.window), width, height);
  gtk_container_add(GTK_CONTAINER(m.window), GTK_WIDGET(m.view));
  gtk_widget_show(GTK_WIDGET(m.view));
  std::string url = "file://" + ui + "/" + page;
  webkit_web_view_load_uri(m.view, url.c_str());
  return m;
}

// Shows the window at (x, y), sized, and gives it the focus with the
// pressing event's time.
inline void show_at(int x, int y, int width, int height, guint32 time) {
  GtkWindow* w = GTK_WINDOW(menu().window);
  gtk_window_resize(w, width, height);
  gtk_window_move(w, x, y);
  gtk_widget_show(menu().window);
  gtk_window_present_with_time(w, time);
}

}  // namespace bare_menu

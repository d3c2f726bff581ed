// The right-click yardstick: the least a program can do to show the dock
// menu. A strip window; a right-click on it places an already loaded menu
// page (ui/menu.html, whose stub invoke answers get_dock_menu with fixed
// rows at once) beside the pointer, shows and focuses it and tells the page
// it is shown. The page's rows, when drawn, are reported as
// "drawn <epoch ms>"; the page's close request hides the window again.
//
//   bench_menu_bare <ui folder> <rows json> <probe script>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

GtkWidget* g_menu = nullptr;
WebKitWebView* g_view = nullptr;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void eval(const char* script) { webkit_web_view_evaluate_javascript(g_view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr); }

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button != 3) return FALSE;
  int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
  gtk_window_resize(GTK_WINDOW(g_menu), 200, 204);
  // Beside the pointer, turned to its left at the screen's right edge.
  int mx = x + 8 + 200 <= 1920 ? x + 8 : x - 208;
  gtk_window_move(GTK_WINDOW(g_menu), mx, y + 6);
  gtk_widget_show(g_menu);
  gtk_window_present_with_time(GTK_WINDOW(g_menu), e->time);
  eval("window.__onShow && window.__onShow()");
  return TRUE;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  char* s = jsc_value_to_string(v);
  std::string msg = s ? s : "";
  g_free(s);
  if (msg == "close") {
    eval("window.__onHide && window.__onHide()");
    gtk_widget_hide(g_menu);
  } else {
    std::printf("%s\n", msg.c_str());
    std::fflush(stdout);
  }
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <ui folder> <rows json> <probe script>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string ui = argv[1];
  std::string rows = read_text(argv[2]);
  std::string probe = read_text(argv[3]);
  // The page's bridge: get_dock_menu answers the rows, close_window hides,
  // everything else answers null.
  std::string stub = "window.invoke = (name, args) => {"
                     "  if (name === 'get_dock_menu') return Promise.resolve(" + rows + ");"
                     "  if (name === 'close_window') window.webkit.messageHandlers.bench.postMessage('close');"
                     "  return Promise.resolve(null);"
                     "};"
                     "window.__report = (ms) => window.webkit.messageHandlers.bench.postMessage('drawn ' + ms);";

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  WebKitUserScript* s1 = webkit_user_script_new(stub.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s1);
  WebKitUserScript* s2 = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s2);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", ucm, nullptr));
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load), nullptr);

  g_menu = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(g_menu), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(g_menu), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(g_menu), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(g_menu), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(GTK_WINDOW(g_menu), 200, 44);
  gtk_container_add(GTK_CONTAINER(g_menu), GTK_WIDGET(g_view));
  gtk_widget_show(GTK_WIDGET(g_view));
  std::string url = "file://" + ui + "/menu.html";
  webkit_web_view_load_uri(g_view, url.c_str());

  GtkWidget* strip = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(strip), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(strip), 60, 1000);
  // The benchmark runs this beside the program and alternates the clicks, so
  // it may ask for the strip away from the program's.
  const char* at = std::getenv("BENCH_MENU_STRIP_X");
  gtk_window_move(GTK_WINDOW(strip), at ? std::atoi(at) : 1852, 40);
  gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(strip, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(strip, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(strip);
  gtk_main();
  return 0;
}

// The middle-click yardstick: the least a program can do to show the
// middle-click menu. A target window; a middle press on it places an already
// loaded menu page (ui/ctx.html, whose stub invoke answers nothing but the
// close) beside the pointer, at the program's size, shows and focuses it and
// hands the page the program's rows with __onShow. The page reports its rows
// drawn through the "bench" message handler, printed as a line on stdout;
// the page's close request hides the window again.
//
//   bench_ctxmenu_bare <ui folder> <payload json> <page script> <width> <height>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

GtkWidget* g_menu = nullptr;
WebKitWebView* g_view = nullptr;
std::string g_show;  // the __onShow call with the payload
int g_w = 226, g_h = 44;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button != 2 || e->type != GDK_BUTTON_PRESS) return FALSE;
  int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
  gtk_window_resize(GTK_WINDOW(g_menu), g_w, g_h);
  // Beside the pointer, as the program places it.
  gtk_window_move(GTK_WINDOW(g_menu), x + 8, y + 6);
  gtk_widget_show(g_menu);
  gtk_window_present_with_time(GTK_WINDOW(g_menu), e->time);
  eval(g_show);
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
    std::printf("closed\n");
  } else {
    std::printf("%s\n", msg.c_str());
  }
  std::fflush(stdout);
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <ui folder> <payload json> <page script> <width> <height>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string ui = argv[1];
  std::string payload = read_text(argv[2]);
  std::string script = read_text(argv[3]);
  g_w = std::atoi(argv[4]);
  g_h = std::atoi(argv[5]);
  g_show = "window.__onShow && window.__onShow(" + payload + ")";
  // The page's bridge: ctx_close hides, everything else (the first load's
  // get_ctx_menu too) answers null.
  std::string stub = "window.invoke = (name, args) => {"
                     "  if (name === 'ctx_close') window.webkit.messageHandlers.bench.postMessage('close');"
                     "  return Promise.resolve(null);"
                     "};";

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  WebKitUserScript* s1 = webkit_user_script_new(stub.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s1);
  WebKitUserScript* s2 = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s2);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", ucm, nullptr));
  g_signal_connect(g_view, "load-changed", G_CALLBACK(on_load), nullptr);

  g_menu = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_menu), "bare ctx menu");
  gtk_window_set_decorated(GTK_WINDOW(g_menu), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(g_menu), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(g_menu), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(g_menu), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_default_size(GTK_WINDOW(g_menu), g_w, g_h);
  gtk_container_add(GTK_CONTAINER(g_menu), GTK_WIDGET(g_view));
  gtk_widget_show(GTK_WIDGET(g_view));
  std::string url = "file://" + ui + "/ctx.html";
  webkit_web_view_load_uri(g_view, url.c_str());

  // The target: where the runner presses, as the program's test window.
  GtkWidget* target = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(target), 0, 100);
  gtk_window_set_default_size(GTK_WINDOW(target), 1920, 900);
  gtk_widget_add_events(target, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(target, "button-press-event", G_CALLBACK(on_press), nullptr);
  g_signal_connect(target, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(target);
  gtk_main();
  return 0;
}

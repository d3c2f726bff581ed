// The yardstick for the shell benchmarks: a bare WebKitGTK window with the
// same web view settings as the program and nothing else.
//
//   bench_shell_bare load <page.html>
//       shows the page and prints "loaded" when the load finishes.
//   bench_shell_bare echo <harness.js>
//       shows a blank page with the harness; window.__benchCall() posts a
//       message that the native side answers straight away by evaluating
//       window.__echo(id, text); the harness's report is printed as "BENCH {…}".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const k_echo_prelude = R"JS(
(() => {
  const pending = new Map();
  let seq = 0;
  window.__echo = (id, text) => { const r = pending.get(id); pending.delete(id); r(JSON.parse(text)); };
  window.__benchCall = () => new Promise((resolve) => {
    const id = ++seq;
    pending.set(id, resolve);
    window.webkit.messageHandlers.echo.postMessage({ id, args: JSON.stringify({ text: 'x' }) });
  });
  window.__benchReport = (o) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(o));
})();
)JS";

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void on_echo(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer ud) {
  JSCValue* msg = webkit_javascript_result_get_js_value(r);
  JSCValue* id = jsc_value_object_get_property(msg, "id");
  JSCValue* args = jsc_value_object_get_property(msg, "args");
  char* text = jsc_value_to_string(args);
  // The same quoting the program uses is not needed here: the text is known.
  std::string js = "window.__echo(" + std::to_string(jsc_value_to_int32(id)) + ",'" + text + "')";
  g_free(text);
  g_object_unref(id);
  g_object_unref(args);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ud), js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
  char* s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::printf("BENCH %s\n", s);
  std::fflush(stdout);
  g_free(s);
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "echo") != 0)) {
    std::fprintf(stderr, "usage: %s load <page.html> | echo <harness.js>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  bool echo = std::strcmp(argv[1], "echo") == 0;
  std::string file = read_text(argv[2]);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings",
                                            settings, nullptr));
  if (echo) {
    g_signal_connect(ucm, "script-message-received::echo", G_CALLBACK(on_echo), view);
    g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(on_report), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "echo");
    webkit_user_content_manager_register_script_message_handler(ucm, "report");
    std::string js = std::string(k_echo_prelude) + file;
    WebKitUserScript* s = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 64, 1080);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, echo ? "<!doctype html><title>bench</title>" : file.c_str(), "https://bench.invalid/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

// The start-up yardstick: a bare WebKitGTK window with the program's web
// view settings and nothing else.
//
//   bench_shell_bare load <page.html>
//       shows the page and prints "loaded" when the load finishes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "load") != 0) {
    std::fprintf(stderr, "usage: %s load <page.html>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string page = read_text(argv[2]);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 64, 1080);
  gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, page.c_str(), "https://bench.invalid/");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}

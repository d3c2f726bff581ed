// The right-click yardstick: the least a program can do to show the dock
// menu. A strip window; a right-click on it places an already loaded menu
// page (ui/menu.html, whose stub invoke answers get_dock_menu with fixed
// rows at once) beside the pointer, shows and focuses it and tells the page
// it is shown. The page's rows, when drawn, are reported as
// "drawn <epoch ms>"; the page's close request hides the window again.
//
//   bench_menu_bare <ui folder> <rows json> <probe script>
#include <cstdlib>
#include <string>

#include "../../common/bare_menu.h"

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button != 3) return FALSE;
  int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
  // Beside the pointer, turned to its left at the screen's right edge.
  int mx = x + 8 + 200 <= 1920 ? x + 8 : x - 208;
  bare_menu::show_at(mx, y + 6, 200, 204, e->time);
  bare_menu::eval("window.__onShow && window.__onShow()");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <ui folder> <rows json> <probe script>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string rows = bare_menu::read_text(argv[2]);
  std::string probe = bare_menu::read_text(argv[3]);
  // The page's bridge: get_dock_menu answers the rows, close_window hides,
  // everything else answers null.
  std::string stub = "window.invoke = (name, args) => {"
                     "  if (name === 'get_dock_menu') return Promise.resolve(" + rows + ");"
                     "  if (name === 'close_window') window.webkit.messageHandlers.bench.postMessage('close');"
                     "  return Promise.resolve(null);"
                     "};"
                     "window.__report = (ms) => window.webkit.messageHandlers.bench.postMessage('drawn ' + ms);";

  bare_menu::make(argv[1], "menu.html", nullptr, stub, probe, 200, 44);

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

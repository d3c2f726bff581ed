// The middle-click yardstick: the least a program can do to show the
// middle-click menu. A target window; a middle press on it places an already
// loaded menu page (ui/ctx.html, whose stub invoke answers nothing but the
// close) beside the pointer, at the program's size, shows and focuses it and
// hands the page the program's rows with __onShow. The page reports its rows
// drawn through the "bench" message handler, printed as a line on stdout;
// the page's close request hides the window again.
//
//   bench_ctxmenu_bare <ui folder> <payload json> <page script> <width> <height>
#include <cstdlib>
#include <string>

#include "../common/bare_menu.h"

namespace {

std::string g_show;  // the __onShow call with the payload
int g_w = 226, g_h = 44;

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer) {
  if (e->button != 2 || e->type != GDK_BUTTON_PRESS) return FALSE;
  // Beside the pointer, as the program places it.
  bare_menu::show_at(static_cast<int>(e->x_root) + 8, static_cast<int>(e->y_root) + 6, g_w, g_h, e->time);
  bare_menu::eval(g_show);
  return TRUE;
}

void on_closed() {
  std::printf("closed\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <ui folder> <payload json> <page script> <width> <height>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string payload = bare_menu::read_text(argv[2]);
  std::string script = bare_menu::read_text(argv[3]);
  g_w = std::atoi(argv[4]);
  g_h = std::atoi(argv[5]);
  g_show = "window.__onShow && window.__onShow(" + payload + ")";
  // The page's bridge: ctx_close hides, everything else (the first load's
  // get_ctx_menu too) answers null.
  std::string stub = "window.invoke = (name, args) => {"
                     "  if (name === 'ctx_close') window.webkit.messageHandlers.bench.postMessage('close');"
                     "  return Promise.resolve(null);"
                     "};";
  bare_menu::make(argv[1], "ctx.html", "bare ctx menu", stub, script, g_w, g_h).on_closed = on_closed;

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

// The site windows' yardstick: bare WebKitGTK windows with the program's
// web view settings, in one web context with a data folder of its own (as
// the program's site windows have), and nothing else.
//
// Each run waits for its turn: the yardstick prints "ready" and takes the run
// when a line arrives on its standard input, so the benchmark can alternate it
// with the program's runs sample by sample. The input's end quits.
//
//   bench_sites_bare open <url> <runs> <data dir>
//       for each run: prints "start", builds a new window loading
//       <url>?n=<run> and prints "loaded" when the load finishes, then
//       destroys it.
//   bench_sites_bare show <url> <runs> <data dir>
//       loads <url> once in a window; then for each run hides it, prints
//       "start", shows it again and prints "shown" when it is mapped.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Bench {
  bool open_mode = true;
  std::string url;
  int runs = 10, run = 0;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  GtkWidget* win = nullptr;
  bool loaded_once = false;
  bool timing_show = false;
};

void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

void next_open(Bench* b);
void next_show(Bench* b);

// A line on standard input starts the next run; "ready" says one may come.
gboolean on_turn(gint fd, GIOCondition, gpointer d) {
  auto* b = static_cast<Bench*>(d);
  char c = 0;
  ssize_t n = 0;
  while ((n = read(fd, &c, 1)) == 1 && c != '\n') {
  }
  if (n <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  b->open_mode ? next_open(b) : next_show(b);
  return G_SOURCE_REMOVE;
}

gboolean later(gpointer d) {
  auto* b = static_cast<Bench*>(d);
  if (b->run >= b->runs) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  say("ready");
  g_unix_fd_add(0, G_IO_IN, on_turn, b);
  return G_SOURCE_REMOVE;
}

void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer d) {
  if (ev != WEBKIT_LOAD_FINISHED) return;
  auto* b = static_cast<Bench*>(d);
  if (b->open_mode) {
    say("loaded");
    gtk_widget_destroy(b->win);
    b->win = nullptr;
    ++b->run;
  } else if (b->loaded_once) {
    return;
  }
  b->loaded_once = true;
  g_timeout_add(300, later, b);
}

GtkWidget* new_window(Bench* b, const std::string& url) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b->context, "settings", b->settings,
                                            nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), b);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 720);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(win);
  return win;
}

void next_open(Bench* b) {
  say("start");
  b->win = new_window(b, b->url + "?n=" + std::to_string(b->run));
}

gboolean on_shown(GtkWidget*, GdkEvent*, gpointer d) {
  auto* b = static_cast<Bench*>(d);
  if (!b->timing_show) return FALSE;
  b->timing_show = false;
  say("shown");
  ++b->run;
  g_timeout_add(300, later, b);
  return FALSE;
}

void next_show(Bench* b) {
  gtk_widget_hide(b->win);
  // The hide reaches the server before the timed show.
  gdk_display_sync(gdk_display_get_default());
  b->timing_show = true;
  say("start");
  gtk_window_present(GTK_WINDOW(b->win));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "show") != 0)) {
    std::fprintf(stderr, "usage: %s open|show <url> <runs> <data dir>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Bench b;
  b.open_mode = std::strcmp(argv[1], "open") == 0;
  b.url = argv[2];
  b.runs = std::atoi(argv[3]);
  std::string dir = argv[4];
  std::string cache = dir + "/cache";
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  b.context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  b.settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(b.settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (b.open_mode) {
    later(&b);
  } else {
    b.win = new_window(&b, b.url);
    // The first load's end (on_load) starts the timed shows.
    g_signal_connect(b.win, "map-event", G_CALLBACK(on_shown), &b);
  }
  gtk_main();
  return 0;
}

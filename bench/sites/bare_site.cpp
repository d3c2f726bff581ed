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
//       holds what the program holds when its re-opens are timed: <runs>
//       site windows, each loading <url>?n=<i> in the one web context (the
//       program's first phase opened as many), and a page of its own in
//       another window (the default web context, as the program's dock page
//       is apart from its site windows). Each run re-opens the first site
//       window the way a re-open started in the program's dock page goes:
//       the last site window takes the focus, so the first is mapped but
//       under the later ones, as in the program; the page then sends a report
//       ("start" is printed when it arrives), asks for the re-open (the
//       window is de-iconified, shown and focused with the server's time, as
//       the program's re-open does) and, once answered, sends its second
//       report ("shown"). Every message of the page is answered by a script
//       evaluated in it, as the program's bridge answers.
#include <gdk/gdkx.h>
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
  // show: the window of the page that asks for the re-opens.
  GtkWidget* dock = nullptr;
  WebKitWebView* dock_view = nullptr;
  GtkWidget* cover = nullptr;  // show: the last site window, over the first
  int loads_left = 0;          // show: the pages still loading before the first run
};

// The page's side: a call is a message with an id; the native side answers
// it by evaluating __answer(id), as the program's bridge does.
constexpr const char* kDockPage = R"(<!doctype html><meta charset=utf-8><title>dock</title><script>
let next = 0;
const waiting = new Map();
window.__answer = (id) => { const r = waiting.get(id); waiting.delete(id); if (r) r(); };
const call = (what) => new Promise((r) => {
  const id = ++next;
  waiting.set(id, r);
  window.webkit.messageHandlers.bench.postMessage(what + ' ' + id);
});
window.__go = async () => {
  call('start');  // not awaited: the re-open follows at once, as in the program's script
  await call('reopen');
  await call('shown');
};
</script>)";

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
  } else if (b->loaded_once || --b->loads_left > 0) {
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

void present(GtkWidget* win) {
  GdkWindow* gw = gtk_widget_get_window(win);
  guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(win), t);
}

void answer(Bench* b, const std::string& id) {
  std::string js = "window.__answer(" + id + ")";
  webkit_web_view_evaluate_javascript(b->dock_view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_dock_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer d) {
  auto* b = static_cast<Bench*>(d);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  std::string s = text ? text : "";
  g_free(text);
  auto sp = s.find(' ');
  if (sp == std::string::npos) return;
  std::string what = s.substr(0, sp), id = s.substr(sp + 1);
  if (what == "start") {
    say("start");
  } else if (what == "reopen") {
    gtk_window_deiconify(GTK_WINDOW(b->win));
    gtk_widget_show(b->win);
    present(b->win);
  } else if (what == "shown") {
    say("shown");
    ++b->run;
    g_timeout_add(300, later, b);
  }
  answer(b, id);
}

void next_show(Bench* b) {
  // The site window under another that has the focus, as it is in the
  // program after the later windows opened; settled before the timed run.
  present(b->cover);
  gdk_display_sync(gdk_display_get_default());
  webkit_web_view_evaluate_javascript(b->dock_view, "window.__go()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void new_dock(Bench* b) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_dock_message), b);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench");
  b->dock_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "settings",
                                              b->settings, nullptr));
  g_object_unref(ucm);
  g_signal_connect(b->dock_view, "load-changed", G_CALLBACK(on_load), b);
  b->dock = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(b->dock), 200, 600);
  gtk_container_add(GTK_CONTAINER(b->dock), GTK_WIDGET(b->dock_view));
  gtk_widget_show(GTK_WIDGET(b->dock_view));
  webkit_web_view_load_html(b->dock_view, kDockPage, "http://127.0.0.1/");
  gtk_widget_show(b->dock);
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
    b.loads_left = b.runs + 1;  // the site windows and the dock page
    for (int i = 0; i < b.runs; ++i) {
      GtkWidget* w = new_window(&b, b.url + "?n=" + std::to_string(i));
      if (i == 0) b.win = w;
      b.cover = w;
    }
    new_dock(&b);
    // The end of both loads (on_load) starts the timed re-opens.
  }
  gtk_main();
  return 0;
}

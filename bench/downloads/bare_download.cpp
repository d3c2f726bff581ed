// The downloads' yardstick: a bare WebKitGTK window in a web context of its
// own that downloads an address, with a bare download handler that sets the
// destination the program would (a new file in the given folder, made
// before WebKit writes), and nothing else: no tracking, no list, no pushes.
//
// Each run waits for its turn: the yardstick prints "ready" and takes the
// run when a line arrives on its standard input. The input's end quits.
//
//   bench_downloads_bare <url> <runs> <folder> <data dir>
//       for each run: prints "start", loads <url>?n=<run> in a new window
//       (the server answers it as an attachment) and prints "done" when the
//       download has finished, then destroys the window.
#include <fcntl.h>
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
  std::string url, folder;
  int runs = 3, run = 0;
  WebKitWebContext* context = nullptr;
  GtkWidget* win = nullptr;
};

void say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

void next_run(Bench* b);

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
  next_run(b);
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

gboolean on_decide_destination(WebKitDownload* d, const gchar*, gpointer ud) {
  auto* b = static_cast<Bench*>(ud);
  std::string path = b->folder + "/bare-" + std::to_string(b->run) + ".bin";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(d, TRUE);
  webkit_download_set_destination(d, uri);
  g_free(uri);
  return TRUE;
}

void on_finished(WebKitDownload*, gpointer ud) {
  auto* b = static_cast<Bench*>(ud);
  say("done");
  if (b->win) gtk_widget_destroy(b->win);
  b->win = nullptr;
  ++b->run;
  g_timeout_add(300, later, b);
}

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer ud) {
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_decide_destination), ud);
  g_signal_connect(d, "finished", G_CALLBACK(on_finished), ud);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
  if (t != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
  webkit_policy_decision_download(d);
  return TRUE;
}

void next_run(Bench* b) {
  say("start");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", b->context, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), b);
  b->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(b->win), 800, 600);
  gtk_container_add(GTK_CONTAINER(b->win), GTK_WIDGET(view));
  gtk_widget_show_all(b->win);
  webkit_web_view_load_uri(view, (b->url + "?n=" + std::to_string(b->run)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <url> <runs> <folder> <data dir>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Bench b;
  b.url = argv[1];
  b.runs = std::atoi(argv[2]);
  b.folder = argv[3];
  std::string dir = argv[4];
  std::string cache = dir + "/cache";
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  b.context = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  g_signal_connect(b.context, "download-started", G_CALLBACK(on_download_started), &b);
  later(&b);
  gtk_main();
  return 0;
}

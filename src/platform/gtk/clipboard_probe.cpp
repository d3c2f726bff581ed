#include "platform/gtk/clipboard_probe.h"

#include <cstdio>

#include <gtk/gtk.h>

namespace tavix::platform::gtk {
namespace {

void on_data(GtkClipboard*, GtkSelectionData* sd, gpointer) {
  gint len = sd ? gtk_selection_data_get_length(sd) : -1;
  std::printf("probe %d %lld\n", len, static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

void on_owner_change(GtkClipboard* cb, GdkEvent*, gpointer target) {
  gtk_clipboard_request_contents(cb, GDK_POINTER_TO_ATOM(target), on_data, nullptr);
}

}  // namespace

int run_clipboard_probe(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc < 2) {
    std::fprintf(stderr, "usage: probe <target> (with a display)\n");
    return 2;
  }
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  g_signal_connect(cb, "owner-change", G_CALLBACK(on_owner_change), GDK_ATOM_TO_POINTER(gdk_atom_intern(argv[1], FALSE)));
  std::printf("probe ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

}  // namespace tavix::platform::gtk

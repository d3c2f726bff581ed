/*
 * Waits for clipboard owner changes, requests one target each time, hands non-empty bytes to the
 * store if there is one, then prints the resulting length and the time. The request is
 * asynchronous: the owner-change handler only starts it, and on_data finishes it with the same
 * Probe when the reply arrives.
 */
#include "platform/gtk/clipboard_probe.h"

#include <cstdio>
#include <string>
#include <utility>

#include <gtk/gtk.h>

namespace tavix::platform::gtk {
namespace {

struct Probe {
  GdkAtom target;
  std::string name;
  ProbeStore store;
};

void on_data(GtkClipboard*, GtkSelectionData* sd, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  gint len = sd ? gtk_selection_data_get_length(sd) : -1;
  if (len > 0 && probe->store) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(sd));
    if (!probe->store(probe->name, std::string_view(bytes, static_cast<std::size_t>(len)))) len = -1;
  }
  std::printf("probe %d %lld\n", len, static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

void on_owner_change(GtkClipboard* cb, GdkEvent*, gpointer data) {
  gtk_clipboard_request_contents(cb, static_cast<Probe*>(data)->target, on_data, data);
}

}  // namespace

int run_clipboard_probe(int argc, char** argv, ProbeStore store) {
  // GTK takes its own options out of argv here, so argc is counted only afterwards and argv[1] is
  // the target.
  if (!gtk_init_check(&argc, &argv) || argc < 2) {
    std::fprintf(stderr, "usage: probe <target> [folder] (with a display)\n");
    return 2;
  }
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  static Probe probe{gdk_atom_intern(argv[1], FALSE), argv[1], std::move(store)};
  g_signal_connect(cb, "owner-change", G_CALLBACK(on_owner_change), &probe);
  std::printf("probe ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

}  // namespace tavix::platform::gtk

// File drags out of a program window as GTK drags: the window is the drag
// source, offering text/uri-list with the copy action only; the drag ends
// with GTK's drag-end, dropped or cancelled alike.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status  // Xlib's; ours is tavix::Status

#include "core/main_thread.h"
#include "platform/gtk/clipboard_gtk.h"
#include "platform/gtk/x11_props.h"
#include "platform/main_call.h"

namespace tavix::platform::gtk {
namespace {

constexpr std::chrono::milliseconds kMainWait{1000};

// One drag's state, shared by both signal handlers as their data pointer. It holds a reference on
// the widget and is freed only by finish.
struct DragRun {
  GtkWidget* widget = nullptr;
  std::vector<std::string> uris;
  std::function<void(Status)> ended;
  gulong get_id = 0, end_id = 0;
};

// Handler ids of 0 were never connected and are skipped. The widget's reference is dropped after
// the disconnects, which still need it, and the callback is moved out and called last, once the
// run is gone.
void finish(DragRun* run, Status s) {
  if (run->get_id) g_signal_handler_disconnect(run->widget, run->get_id);
  if (run->end_id) g_signal_handler_disconnect(run->widget, run->end_id);
  auto ended = std::move(run->ended);
  g_object_unref(run->widget);
  delete run;
  if (ended) ended(std::move(s));
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint, guint, gpointer ud) {
  auto* run = static_cast<DragRun*>(ud);
  // The array borrows the strings of run->uris and needs the closing null to mark its end.
  std::vector<gchar*> list;
  for (auto& u : run->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(sd, list.data());
}

void on_end(GtkWidget*, GdkDragContext*, gpointer ud) { finish(static_cast<DragRun*>(ud), Status{}); }

class GtkFileDrag final : public FileDragSource {
 public:
  explicit GtkFileDrag(GtkShell& shell) : shell_(shell) {}

  bool left_button_down() override {
    // Shared with the closure, so the flag stays valid even if the closure outlives this call; it
    // stays false if the query fails.
    auto down = std::make_shared<bool>(false);
    Status s = call_on_main(shell_, [down] {
      Window root = 0, child = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      if (XQueryPointer(xdisplay(), root_window(), &root, &child, &rx, &ry, &wx, &wy, &mask))
        *down = (mask & Button1Mask) != 0;
      return Status{};
    }, kMainWait);
    return s && *down;
  }

  Status can_drag_from(std::string_view label) override {
    // The closure takes its own copy, as the view's characters belong to the caller.
    std::string l(label);
    return call_on_main(shell_, [this, l]() -> Status {
      if (!shell_.native_window(l)) return err("no window labelled " + l);
      return {};
    }, kMainWait);
  }

  void begin(std::string_view label, std::vector<std::string> paths, std::function<void(Status)> ended) override {
    TAVIX_ASSERT_MAIN_THREAD();
    GtkWidget* w = shell_.native_window(label);
    if (!w || !gtk_widget_get_realized(w)) return ended(err("no window labelled " + std::string(label)));
    auto* run = new DragRun;
    run->widget = GTK_WIDGET(g_object_ref(w));
    run->ended = std::move(ended);
    // A path that has no URI form, such as a relative one, is left out; the drag is given up only
    // if none remains.
    for (const std::string& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (uri) run->uris.emplace_back(uri);
      g_free(uri);
    }
    if (run->uris.empty()) return finish(run, err("没有可以拖动的文件了"));
    run->get_id = g_signal_connect(w, "drag-data-get", G_CALLBACK(on_data_get), run);
    run->end_id = g_signal_connect(w, "drag-end", G_CALLBACK(on_end), run);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Button 1, with no event and no coordinates given (-1, -1): GTK works out the start point
    // itself.
    GdkDragContext* ctx = gtk_drag_begin_with_coordinates(w, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    // Without a context no drag-end will follow, so the run is ended here.
    if (!ctx) finish(run, err("GTK refused to start the drag"));
  }

 private:
  GtkShell& shell_;
};

}  // namespace

std::unique_ptr<FileDragSource> make_gtk_file_drag(GtkShell& shell) { return std::make_unique<GtkFileDrag>(shell); }

}  // namespace tavix::platform::gtk

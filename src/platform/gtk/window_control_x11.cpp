// The window control port on GTK/X11: the taskbar tab as the skip-taskbar
// hint (_NET_WM_STATE_SKIP_TASKBAR), focus as GTK's toplevel focus or a
// move the shell started, the X window id, the root's _NET_ACTIVE_WINDOW,
// keep-above and maximising through GTK, the pointer from GDK's seat.
#include "platform/gtk/window_control_x11.h"

#include "core/main_thread.h"
#include "platform/gtk/x11_props.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#undef Status  // Xlib's; ours is tavix::Status

namespace tavix::platform::gtk {
namespace {

class X11WindowControl final : public WindowControl {
 public:
  explicit X11WindowControl(GtkShell& shell) : shell_(shell) {}

  Status set_skip_taskbar(std::string_view label, bool skip) override {
    GtkWidget* w = window(label);
    if (!w) return missing(label);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), skip);
    return {};
  }

  // X11 has no move loop flag: a move the shell started counts as focus.
  bool has_focus(std::string_view label) override {
    GtkWidget* w = window(label);
    if (!w) return false;
    return gtk_window_has_toplevel_focus(GTK_WINDOW(w)) || shell_.move_under_way(label);
  }

  std::optional<std::uint64_t> native_id(std::string_view label) override {
    TAVIX_ASSERT_MAIN_THREAD();
    XWindowId id = xid_of(shell_, label);
    if (id == None) return std::nullopt;
    return static_cast<std::uint64_t>(id);
  }

  std::optional<std::uint64_t> active_window() override {
    TAVIX_ASSERT_MAIN_THREAD();
    auto v = long_prop(root_window(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<unsigned long>(v[0]));
  }

  std::optional<std::pair<int, int>> inner_size(std::string_view label) override {
    GtkWidget* w = window(label);
    if (!w) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(w);
    int scale = std::max(1, gtk_widget_get_scale_factor(w));
    if (gw && gtk_widget_get_realized(w)) return std::pair{gdk_window_get_width(gw) * scale, gdk_window_get_height(gw) * scale};
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w), &width, &height);
    return std::pair{width * scale, height * scale};
  }

  Status set_keep_above(std::string_view label, bool above) override {
    GtkWidget* w = window(label);
    if (!w) return missing(label);
    gtk_window_set_keep_above(GTK_WINDOW(w), above);
    return {};
  }

  Status set_maximized(std::string_view label, bool maximized) override {
    GtkWidget* w = window(label);
    if (!w) return missing(label);
    if (maximized)
      gtk_window_maximize(GTK_WINDOW(w));
    else
      gtk_window_unmaximize(GTK_WINDOW(w));
    return {};
  }

  bool is_maximized(std::string_view label) override {
    GtkWidget* w = window(label);
    return w && gtk_window_is_maximized(GTK_WINDOW(w));
  }

  // What the window manager says (_NET_WM_STATE_ABOVE), not what was asked.
  bool is_keep_above(std::string_view label) override {
    GtkWidget* w = window(label);
    GdkWindow* gw = w ? gtk_widget_get_window(w) : nullptr;
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0;
  }

  // GDK reports the pointer in its own (scaled) pixels; the monitor under
  // it gives the factor to device pixels.
  std::optional<std::pair<int, int>> pointer_position() override {
    TAVIX_ASSERT_MAIN_THREAD();
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!dev) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(dev, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    int scale = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    return std::pair{x * scale, y * scale};
  }

 private:
  GtkWidget* window(std::string_view label) const { return shell_.native_window(label); }
  static Status missing(std::string_view label) { return err("window not found: " + std::string(label)); }

  GtkShell& shell_;
};

}  // namespace

std::unique_ptr<WindowControl> make_x11_window_control(GtkShell& shell) {
  return std::make_unique<X11WindowControl>(shell);
}

}  // namespace tavix::platform::gtk

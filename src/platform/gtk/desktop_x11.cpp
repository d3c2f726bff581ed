#include "platform/gtk/desktop_x11.h"
#include "platform/gtk/pointer_hook_x11.h"
#include "platform/gtk/select_guide_x11.h"
#include "platform/gtk/audio_pulse.h"
#include "platform/gtk/opener_gio.h"
#include "platform/gtk/trash_gio.h"
#include "platform/gtk/mpris_gdbus.h"
#include "platform/gtk/osd_x11.h"
#include "platform/gtk/desktop_apps_gtk.h"
#include "platform/gtk/clipboard_gtk.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/gtk/file_picker_gtk.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/keys_x11.h"
#include "platform/gtk/window_control_x11.h"
#include "platform/gtk/x11_props.h"
#include "platform/strut.h"
#include "records/dock.h"

// Last: Xlib's macros (Status, None, Bool…) would rewrite our own names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace tavix::platform::gtk {

namespace {

using appbar::BarEdge;
using appbar::BarPos;

// ---- monitors ----

// The monitors GDK reports (RandR, or Xinerama where RandR is missing), in
// device pixels, the one at (0, 0) first (main thread).
std::vector<MonitorSnap> gdk_monitors() {
  std::vector<MonitorSnap> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  GdkMonitor* at_origin = gdk_display_get_monitor_at_point(d, 0, 0);
  std::size_t primary = n;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    MonitorSnap s;
    s.rect = tavix::Rect{g.x * scale, g.y * scale, (g.x + g.width) * scale, (g.y + g.height) * scale};
    s.work = tavix::Rect{w.x * scale, w.y * scale, (w.x + w.width) * scale, (w.y + w.height) * scale};
    s.dpi = static_cast<std::uint32_t>(96 * scale);
    // On X11 the model is the RandR output's name ("DP-1").
    if (const char* model = gdk_monitor_get_model(m)) s.name = model;
    if (m == at_origin) primary = out.size();
    out.push_back(s);
  }
  return primary_first(std::move(out), primary);
}

class GdkMonitors final : public MonitorSource {
 public:
  std::vector<MonitorSnap> list() override {
    if (std::this_thread::get_id() != main_) {
      std::lock_guard g(mu_);
      return last_;
    }
    std::vector<MonitorSnap> out = gdk_monitors();
    std::lock_guard g(mu_);
    last_ = out;
    return out;
  }

  std::uint32_t dpi_at_point(std::int32_t x, std::int32_t y) override {
    auto mons = list();
    auto i = nearest_monitor(mons, x, y);
    return i ? mons[*i].dpi : 96;
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();  // built on the main thread
  std::mutex mu_;
  std::vector<MonitorSnap> last_;
};

// ---- the bar: struts of the dock window ----

class X11AppBar final : public appbar::AppBar {
 public:
  explicit X11AppBar(GtkShell& shell) : shell_(shell) {}

  bool add(const std::string& label, BarEdge) override {
    label_ = label;
    return xdisplay() != nullptr && shell_.native_window(label) != nullptr;
  }

  void remove(BarEdge) override {
    set_ = false;
    GdkWindow* gw = gdk_window();
    if (!gw) return;
    delete_struts(gw);
  }

  std::optional<BarPos> query_pos(BarEdge edge, const tavix::Rect& proposed) override {
    if (!xdisplay()) return std::nullopt;
    return BarPos{edge, appbar::free_rect(edge, proposed, other_struts(), root_width())};
  }

  std::optional<tavix::Rect> set_pos(BarEdge edge, const tavix::Rect& band) override {
    GtkWidget* win = shell_.native_window(label_);
    if (!win) return std::nullopt;
    // Struts go on the realised window; realising it without showing is fine.
    gtk_widget_realize(win);
    GdkWindow* gw = gtk_widget_get_window(win);
    if (!gw) return std::nullopt;
    std::vector<tavix::Rect> monitors;
    for (const MonitorSnap& m : gdk_monitors()) monitors.push_back(m.rect);
    auto s = appbar::strut_for_band(edge, band, root_width(), monitors);
    if (set_ && s == last_) return band;  // unchanged: no churn in the manager's work area
    if (s) {
      gulong partial[12];
      for (int i = 0; i < 12; ++i) partial[i] = static_cast<gulong>((*s)[i]);
      gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"),
                          gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                          reinterpret_cast<const guchar*>(partial), 12);
      gdk_property_change(gw, gdk_atom_intern_static_string("_NET_WM_STRUT"),
                          gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                          reinterpret_cast<const guchar*>(partial), 4);
    } else {
      // Struts count from the root's edges: on an edge with another monitor
      // beyond, they would take that whole monitor as well. The strip still
      // stands in its band; the band is only not kept free.
      delete_struts(gw);
      log_line("appbar", "no strut for the band " + fmt_rect(band) +
                             ": another monitor lies beyond this edge and X11 struts would reserve it too;"
                             " maximised windows may cover the strip");
    }
    set_ = true;
    last_ = s;
    return band;
  }

  std::optional<std::vector<BarPos>> taskbars() override {
    // X11 has no one task bar that answers; panels and task bars hold their
    // room with struts of their own, which tell where they stand.
    if (!xdisplay()) return std::nullopt;
    return appbar::top_bottom_bars(other_struts(), root_width(), root_height());
  }

  void forget() { set_ = false; }

 private:
  GdkWindow* gdk_window() {
    GtkWidget* win = shell_.native_window(label_);
    return win ? gtk_widget_get_window(win) : nullptr;
  }

  static void delete_struts(GdkWindow* gw) {
    gdk_property_delete(gw, gdk_atom_intern_static_string("_NET_WM_STRUT_PARTIAL"));
    gdk_property_delete(gw, gdk_atom_intern_static_string("_NET_WM_STRUT"));
  }

  // The struts of every other managed window (the partial form, or the old
  // four-number form widened to it).
  std::vector<appbar::StrutPartial> other_struts() {
    Window own = xid_of(shell_, label_);
    std::vector<appbar::StrutPartial> out;
    for (long w : long_prop(root_window(), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (static_cast<Window>(w) == own) continue;
      auto s = long_prop(static_cast<Window>(w), "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
      if (s.size() < 12) s = long_prop(static_cast<Window>(w), "_NET_WM_STRUT", XA_CARDINAL);
      if (s.size() < 4) continue;
      appbar::StrutPartial p{};
      std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 12), p.begin());
      out.push_back(p);
    }
    return out;
  }

  GtkShell& shell_;
  std::string label_ = "dock";
  bool set_ = false;  // last_ is what the window carries
  std::optional<appbar::StrutPartial> last_;
};

// ---- looks ----

// The radius of the rounded card each page draws (its CSS), in logical
// pixels: the strip's, the dock menu's, and the panels' for the others.
int card_radius(const std::string& label) {
  if (label == "dock") return 12;
  if (label == "dockmenu") return 8;
  return 10;
}

constexpr const char* kCornerKey = "tavix-card-radius";
constexpr const char* kShapeHiddenKey = "tavix-shape-hidden";

// The rows of a w x h rounded rectangle of radius r as X rectangles, top to
// bottom: a pixel is in when its centre is inside the corner's circle.
std::vector<XRectangle> rounded_rows(int w, int h, int r) {
  std::vector<XRectangle> out;
  auto row = [&](int y, int inset) {
    out.push_back(XRectangle{static_cast<short>(inset), static_cast<short>(y),
                             static_cast<unsigned short>(w - 2 * inset), 1});
  };
  std::vector<int> insets(static_cast<std::size_t>(r));
  for (int i = 0; i < r; ++i) {
    double dy = r - i - 0.5;
    insets[static_cast<std::size_t>(i)] =
        std::max(0, static_cast<int>(std::ceil(r - std::sqrt(double(r) * r - dy * dy) - 0.5)));
  }
  for (int i = 0; i < r; ++i) row(i, insets[static_cast<std::size_t>(i)]);
  out.push_back(XRectangle{0, static_cast<short>(r), static_cast<unsigned short>(w),
                           static_cast<unsigned short>(h - 2 * r)});
  for (int i = r - 1; i >= 0; --i) row(h - 1 - i, insets[static_cast<std::size_t>(i)]);
  return out;
}

// A page window whose page draws a rounded card on a transparent window
// shows the corners outside the card black (or whatever was there) when no
// compositor blends them: there the window takes the card's outline. With
// a compositor, or when the window is hidden in place (its empty shape),
// nothing is cut.
void shape_to_card(GtkWidget* w) {
  GdkWindow* gw = gtk_widget_get_window(w);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  if (g_object_get_data(G_OBJECT(w), kShapeHiddenKey)) return;
  int radius = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kCornerKey));
  int scale = std::max(1, gtk_widget_get_scale_factor(w));
  int width = gdk_window_get_width(gw) * scale, height = gdk_window_get_height(gw) * scale;
  int r = radius * scale;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  Window xid = GDK_WINDOW_XID(gw);
  GdkDisplay* gd = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(gd);
  if (r <= 0 || gdk_screen_is_composited(gtk_widget_get_screen(w)) || width < 2 * r || height < 2 * r ||
      width > 32767 || height > 32767) {
    XShapeCombineMask(dpy, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> rows = rounded_rows(width, height, r);
    XShapeCombineRectangles(dpy, xid, ShapeBounding, 0, 0, rows.data(), static_cast<int>(rows.size()), ShapeSet,
                            YXBanded);
  }
  gdk_x11_display_error_trap_pop_ignored(gd);
}

void on_card_resized(GtkWidget* w, GdkRectangle*, gpointer) { shape_to_card(w); }
void on_card_realized(GtkWidget* w, gpointer) { shape_to_card(w); }

class GtkLook final : public WindowLook {
 public:
  explicit GtkLook(GtkShell& shell) : shell_(shell) {}
  // X11 has no blur or tint behind windows: nothing is called, and the line
  // says so. The page draws its own veil (--dock-veil) in the theme's colour.
  // Every panel show asks again and the answer never changes, so the line is
  // written for the first ask of the run only.
  std::optional<long> apply_backdrop(const std::string& label, bool light, std::uint32_t, bool clear) override {
    if (backdrop_said_) return std::nullopt;
    backdrop_said_ = true;
    log_line("appbar", std::string("no backdrop behind windows on X11 (") + (clear ? "clear" : "acrylic") +
                           " asked for " + label + "): the page draws its own " + (light ? "light" : "dark") +
                           " veil");
    return std::nullopt;
  }
  // The page draws the rounded card; the window is cut to it only where no
  // compositor blends the corners (shape_to_card), again at every new size.
  bool set_corners(const std::string& label, bool round) override {
    GtkWidget* w = shell_.native_window(label);
    if (!w) return true;
    g_object_set_data(G_OBJECT(w), kCornerKey, GINT_TO_POINTER(round ? card_radius(label) : 0));
    if (!g_object_get_data(G_OBJECT(w), "tavix-card-hooked")) {
      g_object_set_data(G_OBJECT(w), "tavix-card-hooked", GINT_TO_POINTER(1));
      g_signal_connect(w, "size-allocate", G_CALLBACK(on_card_resized), nullptr);
      g_signal_connect(w, "realize", G_CALLBACK(on_card_realized), nullptr);
    }
    shape_to_card(w);
    return true;
  }
  std::optional<bool> system_light(const std::string&) override { return system_theme_light(); }
  // Result<void>: Xlib defines Status as a macro here.
  Result<void> hide_in_place(const std::string& label, bool hidden) override {
    GtkWidget* w = shell_.native_window(label);
    if (!w) return err("window not found: " + label);
    Display* dpy = xdisplay();
    Window xid = xid_of(shell_, label);
    if (!dpy || xid == None) return err("window not realised: " + label);
    // An empty shape draws nothing and takes no input, while the window
    // stays mapped where it is (and keeps its struts); no shape is the whole
    // window again. (GDK's own shape call leaves this window's bounding
    // shape alone, so the X call is made here.)
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (int kind : {ShapeBounding, ShapeInput}) {
      if (hidden) {
        XShapeCombineRectangles(dpy, xid, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      } else {
        XShapeCombineMask(dpy, xid, kind, 0, 0, None, ShapeSet);
      }
    }
    if (gdk_x11_display_error_trap_pop(gd) != 0) return err("the X server refused the shape of " + label);
    // Shown again: back to the card's outline where it has one.
    g_object_set_data(G_OBJECT(w), kShapeHiddenKey, GINT_TO_POINTER(hidden ? 1 : 0));
    if (!hidden) shape_to_card(w);
    return {};
  }
  void set_topmost(const std::string& label) override {
    GtkWidget* w = shell_.native_window(label);
    if (!w) return;
    gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
    if (GdkWindow* gw = gtk_widget_get_window(w)) gdk_window_raise(gw);
  }

 private:
  GtkShell& shell_;
  bool backdrop_said_ = false;  // main thread only
};

// ---- full-screen scene ----

std::optional<StackSnapshot> stack_now(GtkShell& shell, const std::vector<std::string>& own_labels) {
  Display* dpy = xdisplay();
  if (!dpy) return std::nullopt;
  StackSnapshot s;
  for (const std::string& label : own_labels) {
    if (Window w = xid_of(shell, label)) s.own_windows.push_back(w);
  }
  Atom st_fullscreen = atom("_NET_WM_STATE_FULLSCREEN"), st_hidden = atom("_NET_WM_STATE_HIDDEN");
  Atom st_max_v = atom("_NET_WM_STATE_MAXIMIZED_VERT"), st_max_h = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
  Atom ty_desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP"), ty_dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  auto stack = long_prop(root_window(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  GdkDisplay* gd = gdk_display_get_default();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {  // top of the stack first
    Window w = static_cast<Window>(*it);
    TopWindow t;
    t.id = w;
    for (long a : long_prop(w, "_NET_WM_STATE", XA_ATOM)) {
      if (static_cast<Atom>(a) == st_fullscreen) t.fullscreen_state = true;
      if (static_cast<Atom>(a) == st_hidden) t.minimized = true;
      if (static_cast<Atom>(a) == st_max_v || static_cast<Atom>(a) == st_max_h) t.maximized = true;
    }
    for (long a : long_prop(w, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
      if (static_cast<Atom>(a) == ty_desktop || static_cast<Atom>(a) == ty_dock) t.shell = true;
    }
    XWindowAttributes attr;
    gdk_x11_display_error_trap_push(gd);
    Status ok = XGetWindowAttributes(dpy, w, &attr);
    int x = 0, y = 0;
    Window child;
    Bool moved = ok ? XTranslateCoordinates(dpy, w, root_window(), 0, 0, &x, &y, &child) : False;
    if (gdk_x11_display_error_trap_pop(gd) != 0) continue;  // gone meanwhile
    t.visible = ok && attr.map_state == IsViewable;
    if (ok && moved) {
      auto fe = long_prop(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
      long l = fe.size() >= 4 ? fe[0] : 0, r = fe.size() >= 4 ? fe[1] : 0;
      long tp = fe.size() >= 4 ? fe[2] : 0, b = fe.size() >= 4 ? fe[3] : 0;
      t.rect = tavix::Rect{static_cast<std::int32_t>(x - l), static_cast<std::int32_t>(y - tp),
                    static_cast<std::int32_t>(x + attr.width + r), static_cast<std::int32_t>(y + attr.height + b)};
    }
    s.windows.push_back(t);
  }
  return s;
}

class X11WindowStack final : public WindowStack {
 public:
  explicit X11WindowStack(GtkShell& shell) : shell_(shell) {}
  std::optional<StackSnapshot> snapshot(const std::vector<std::string>& own_labels) override {
    return stack_now(shell_, own_labels);
  }

 private:
  GtkShell& shell_;
};

// ---- root notifications ----

struct WindowWatch;

struct Watcher {
  GtkShell* shell = nullptr;
  DesktopEvents* events = nullptr;
  X11AppBar* appbar = nullptr;
  std::vector<long> workarea;
  Window wm_check = None;
  bool filtering = false;
  std::vector<std::pair<GtkWidget*, WindowWatch*>> windows;
};

GdkFilterReturn on_root_event(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  Atom a = e->xproperty.atom;
  if (a == atom("_NET_WORKAREA")) {
    auto now = long_prop(root_window(), "_NET_WORKAREA", XA_CARDINAL);
    if (now != w->workarea) {
      w->workarea = now;
      w->events->publish({DesktopEventKind::WorkAreaChanged, {}});
    }
  } else if (a == atom("_NET_CLIENT_LIST_STACKING") || a == atom("_NET_ACTIVE_WINDOW")) {
    w->events->publish({DesktopEventKind::StackingChanged, {}});
  } else if (a == atom("_NET_SUPPORTING_WM_CHECK")) {
    auto v = long_prop(root_window(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    Window now = v.empty() ? None : static_cast<Window>(v[0]);
    if (now != w->wm_check) {
      w->wm_check = now;
      // A new window manager knows nothing of the struts set before it came.
      w->appbar->forget();
      if (now != None) w->events->publish({DesktopEventKind::WindowManagerReset, {}});
    }
  }
  return GDK_FILTER_CONTINUE;
}

void on_monitors_changed(GdkScreen*, gpointer data) {
  static_cast<Watcher*>(data)->events->publish({DesktopEventKind::DisplayChanged, {}});
}

struct WindowWatch {
  Watcher* w;
  std::string label;
  bool gone = false;  // the window was destroyed: nothing left to disconnect
};

void on_scale(GObject*, GParamSpec*, gpointer data) {
  auto* ww = static_cast<WindowWatch*>(data);
  ww->w->events->publish({DesktopEventKind::ScaleChanged, ww->label});
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* ww = static_cast<WindowWatch*>(data);
  ww->gone = true;
  ww->w->events->publish({DesktopEventKind::WindowDestroyed, ww->label});
}

// Ends what connect() set up: no notification reaches the events after this.
void disconnect(Watcher* w) {
  if (w->filtering) {
    gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, w);
    g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), w);
  }
  for (auto& [win, ww] : w->windows) {
    if (!ww->gone) g_signal_handlers_disconnect_by_data(win, ww);
    delete ww;
  }
  delete w;
}

// The root-window filter and the window signals, held as long as the ports.
std::shared_ptr<void> connect(GtkShell& shell, X11AppBar& appbar, DesktopEvents& events,
                              const std::vector<std::string>& labels) {
  auto* w = new Watcher{&shell, &events, &appbar, {}, None, false, {}};
  std::shared_ptr<void> held(w, [](void* p) { disconnect(static_cast<Watcher*>(p)); });
  if (!xdisplay()) return held;
  w->filtering = true;
  w->workarea = long_prop(root_window(), "_NET_WORKAREA", XA_CARDINAL);
  auto check = long_prop(root_window(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  w->wm_check = check.empty() ? None : static_cast<Window>(check[0]);
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_event, w);
  g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(on_monitors_changed), w);
  for (const std::string& label : labels) {
    GtkWidget* win = shell.native_window(label);
    if (!win) continue;
    auto* ww = new WindowWatch{w, label};
    w->windows.emplace_back(win, ww);
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale), ww);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), ww);
  }
  return held;
}

}  // namespace

Desktop make_gtk_desktop(GtkShell& shell, const std::vector<std::string>& watched_windows) {
  Desktop d;
  d.shell = &shell;
  auto bar = std::make_unique<X11AppBar>(shell);
  X11AppBar* raw = bar.get();
  d.appbar = std::move(bar);
  d.monitors = std::make_unique<GdkMonitors>();
  d.look = std::make_unique<GtkLook>(shell);
  d.stack = std::make_unique<X11WindowStack>(shell);
  d.windows = make_x11_window_control(shell);
  GtkShell* sh = &shell;
  d.files = make_gtk_file_picker([sh](std::string_view label) -> void* { return sh->native_window(label); });
  d.apps = make_gtk_desktop_apps();
  d.clipboard = make_gtk_clipboard(shell);
  d.paste = make_xtest_paste();
  d.drag = make_gtk_file_drag(shell);
  d.hotkeys = make_x11_hotkeys();
  d.input = make_x11_input();
  d.a11y = make_atspi_accessibility();
  d.pointer_hook = make_x11_pointer_hook();
  d.guide = make_x11_guide_probes();
  d.opener = make_gio_opener();
  d.trash = make_gio_trash();
  d.edge.audio = make_pulse_audio();
  d.edge.phone_audio = make_pulse_audio();
  d.edge.mpris = make_gdbus_mpris();
  // GTK's settings are the main thread's: the font is read here, once.
  d.edge.osd = make_x11_osd_factory(desktop_font_family());
  d.connections = connect(shell, *raw, *d.events, watched_windows);
  return d;
}

}  // namespace tavix::platform::gtk

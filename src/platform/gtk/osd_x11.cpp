// The card and the button strip are override-redirect windows with a 32-bit
// ARGB visual on the volume thread's own connection: the window manager
// never frames or focuses them, and a compositing manager blends their
// premultiplied pixels. Without one (Xvfb, a bare window manager) the
// bounding shape cuts away what is less than half covered, so the rounded
// corners and the round buttons keep their outline. The card's input shape
// is empty, so clicks reach the window below; the strip's is its circles.
// Ours first: Xlib defines Status as a macro.
#include "platform/gtk/osd_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace tavix::platform::gtk {
namespace {

// Builds two small X windows, a card and a button strip, and keeps their pictures on screen. A
// caller runs create() first, has draw_text() set words into its own pixel buffer, hands that
// buffer to put(), and maps the window with show(). put() keeps a copy of the pixels, so show()
// and the Expose branch of events() can repaint without the caller. The window methods share one
// connection, dpy_, which is null before create() and after destroy().
constexpr const char* kFallbackFamily = "Microsoft YaHei UI";

// The runs of at least half-covered pixels, one rectangle per run of a row.
std::vector<XRectangle> covered_runs(const std::vector<std::uint32_t>& argb, int w, int h) {
  // The runs come out top to bottom and left to right, never touching within a row; put() promises
  // Xlib that order with YXBanded. Alphas 0, 200, 255, 100, 128 in row y give {1, y, 2, 1} and {4,
  // y, 1, 1}.
  std::vector<XRectangle> out;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    const std::uint32_t* row = argb.data() + static_cast<std::size_t>(y) * w;
    while (x < w) {
      while (x < w && (row[x] >> 24) < 128) ++x;
      int start = x;
      while (x < w && (row[x] >> 24) >= 128) ++x;
      // A row that ends in thin pixels leaves start at w, which must not add an empty rectangle.
      if (x > start)
        out.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
    }
  }
  return out;
}

class X11OsdDisplay final : public OsdDisplay {
 public:
  explicit X11OsdDisplay(std::string family) : family_(family.empty() ? kFallbackFamily : std::move(family)) {}
  ~X11OsdDisplay() override { destroy(); }

  // A second call changes nothing while the connection is open. Without a card create() fails;
  // without a strip it still succeeds, fills strip_error, and the zero id makes put(), show(),
  // hide() and window_rect() refuse the strip.
  tavix::Result<void> create(std::string& strip_error) override {
    if (dpy_) return {};
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return err("cannot open the display");
    int ev_base = 0, err_base = 0;
    if (!XShapeQueryExtension(dpy_, &ev_base, &err_base)) return fail("the X server has no SHAPE extension");
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    XVisualInfo vi{};
    if (!XMatchVisualInfo(dpy_, screen_, 32, TrueColor, &vi)) return fail("the X server has no 32-bit TrueColor visual");
    visual_ = vi.visual;
    // A window whose visual differs from the root's needs a colormap of that visual, or the server
    // refuses it with BadMatch.
    cmap_ = XCreateColormap(dpy_, root_, visual_, AllocNone);
    char name[32];
    // A compositing manager owns one selection per screen, "_NET_WM_CM_S0" for screen 0; put()
    // looks for its owner.
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", screen_);
    cm_atom_ = XInternAtom(dpy_, name, False);
    dpi_ = read_dpi();

    // The size here is only a start: Win's width and height stay 0, so the first put() always
    // sends the picture's own size.
    card_.id = make_window("TavixDockEdgeOsd", 264, 122, ExposureMask);
    if (!card_.id) return fail("XCreateWindow failed");
    // Clicks go through the card to the window below.
    XShapeCombineRectangles(dpy_, card_.id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    // One graphics context serves both windows, since they share the root and the depth of 32; one
    // made for a drawable of another depth would not fit them.
    gc_ = XCreateGC(dpy_, card_.id, 0, nullptr);
    strip_.id = make_window("TavixDockEdgeOsdBtn", 158, 38,
                            ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                                EnterWindowMask | LeaveWindowMask);
    if (!strip_.id) {
      strip_error = "XCreateWindow failed";
    } else {
      cursor_ = XCreateFontCursor(dpy_, XC_left_ptr);
      XDefineCursor(dpy_, strip_.id, cursor_);
      // The strip takes no clicks until put() gives it the shape of its picture.
      XShapeCombineRectangles(dpy_, strip_.id, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    }
    XSync(dpy_, False);
    return {};
  }

  void destroy() override {
    // Each handle is tested because fail() can come here from a half-finished create(). Everything
    // is released before the connection closes, and the cleared fields make a second destroy()
    // harmless and a new create() possible.
    if (!dpy_) return;
    if (strip_.id) XDestroyWindow(dpy_, strip_.id);
    if (card_.id) XDestroyWindow(dpy_, card_.id);
    strip_ = {};
    card_ = {};
    if (gc_) XFreeGC(dpy_, gc_);
    if (cursor_) XFreeCursor(dpy_, cursor_);
    if (cmap_) XFreeColormap(dpy_, cmap_);
    gc_ = nullptr;
    cursor_ = 0;
    cmap_ = 0;
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

  std::uint64_t card_id() const override { return card_.id; }
  std::uint64_t strip_id() const override { return strip_.id; }
  std::uint32_t dpi() override { return dpi_; }

  void draw_text(std::uint32_t* argb, std::int32_t width, std::int32_t height, const OsdText& t) override {
    // Cairo draws straight into the caller's buffer, whose rows follow each other without padding.
    // The words are premultiplied with alpha in the top byte, as covered_runs() reads them.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb),
                                                                   CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Subpixel smoothing needs a coverage per colour channel, which a single alpha cannot hold.
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), opts);
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(opts);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family_.c_str());
    // An absolute size is in device units, so a pixel_height of 20 gives 20 pixels whatever the
    // DPI; callers must scale it themselves.
    pango_font_description_set_absolute_size(font, static_cast<double>(t.pixel_height) * PANGO_SCALE);
    pango_font_description_set_weight(font, static_cast<PangoWeight>(t.weight));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, t.text.c_str(), static_cast<int>(t.text.size()));
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Text sits on the bottom of the box, at its left or right edge. With a box of left 10, right
    // 110, bottom 40 and a text of 30 by 16, y is 24 and x is 10, or 80 when right is set. Text
    // larger than the box is cut by the clip below.
    int x = t.right ? t.box.right - logical.width : t.box.left;
    int y = t.box.bottom - logical.height;
    cairo_rectangle(cr, t.box.left, t.box.top, t.box.right - t.box.left, t.box.bottom - t.box.top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, t.r / 255.0, t.g / 255.0, t.b / 255.0);
    cairo_move_to(cr, x - logical.x, y - logical.y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    // Finishes pending drawing before the caller reads the buffer again.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
  }

  tavix::Result<void> put(OsdWindow which, const OsdImage& img, std::optional<OsdPoint> at) override {
    Win& w = win(which);
    if (!dpy_ || !w.id) return err("the window does not exist");
    if (img.width <= 0 || img.height <= 0 || !img.argb) return err("empty picture");
    // Without a point the window keeps its place, and is resized only when the picture's size
    // changed.
    if (at)
      XMoveResizeWindow(dpy_, w.id, at->x, at->y, static_cast<unsigned>(img.width), static_cast<unsigned>(img.height));
    else if (img.width != w.width || img.height != w.height)
      XResizeWindow(dpy_, w.id, static_cast<unsigned>(img.width), static_cast<unsigned>(img.height));
    w.width = img.width;
    w.height = img.height;
    // Size and pixels must change together: paint() reads width times height words from this copy.
    w.pixels.assign(img.argb, img.argb + static_cast<std::size_t>(img.width) * img.height);
    auto runs = covered_runs(w.pixels, w.width, w.height);
    // Only the strip follows its picture here; the card must keep the empty input shape from
    // create().
    if (which == OsdWindow::Strip)
      XShapeCombineRectangles(dpy_, w.id, ShapeInput, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                              YXBanded);
    // Asked on every put(), so a compositing manager that starts or quits is noticed with the next
    // picture. When there is one, the None mask removes any outline an earlier put() cut, and the
    // soft edges show again.
    if (XGetSelectionOwner(dpy_, cm_atom_) == None)
      XShapeCombineRectangles(dpy_, w.id, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                              YXBanded);
    else
      XShapeCombineMask(dpy_, w.id, ShapeBounding, 0, 0, None, ShapeSet);
    paint(w);
    XFlush(dpy_);
    return {};
  }

  void show(OsdWindow which) override {
    Win& w = win(which);
    if (!dpy_ || !w.id) return;
    XMapRaised(dpy_, w.id);
    // Unmapped windows keep no contents: paint right behind the map.
    paint(w);
    XFlush(dpy_);
  }

  void hide(OsdWindow which) override {
    Win& w = win(which);
    if (!dpy_ || !w.id) return;
    XUnmapWindow(dpy_, w.id);
    XFlush(dpy_);
  }

  std::optional<tavix::Rect> window_rect(OsdWindow which) override {
    Win& w = win(which);
    XWindowAttributes a{};
    // Right and bottom are exclusive: a 264 by 122 window at 100, 50 gives {100, 50, 364, 172}.
    if (!dpy_ || !w.id || !XGetWindowAttributes(dpy_, w.id, &a)) return std::nullopt;
    // A child of the root: its place is in screen coordinates.
    return tavix::Rect{a.x, a.y, a.x + a.width, a.y + a.height};
  }

  std::optional<OsdPoint> pointer() override {
    if (!dpy_) return std::nullopt;
    Window r = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // False means the pointer is on another screen, where the coordinates would not be valid.
    if (!XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return OsdPoint{rx, ry};
  }

  // Waiting for a reply, as window_rect() does, can move events into Xlib's own queue, where this
  // descriptor no longer signals them. Call events() before sleeping on it; XPending there counts
  // the queued ones too.
  int fd() const override { return dpy_ ? ConnectionNumber(dpy_) : -1; }

  std::vector<OsdInput> events() override {
    std::vector<OsdInput> out;
    if (!dpy_) return out;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      using K = OsdInput::Kind;
      switch (ev.type) {
        case Expose:
          // count is the number of Expose events still to follow; paint() redraws the whole
          // picture, so the last one is enough.
          if (ev.xexpose.count == 0) {
            if (ev.xexpose.window == card_.id) paint(card_);
            if (ev.xexpose.window == strip_.id) paint(strip_);
          }
          break;
        case MotionNotify:
          if (ev.xmotion.window == strip_.id) out.push_back({K::Move, ev.xmotion.x, ev.xmotion.y});
          break;
        case EnterNotify:
          // Entering counts as a move, so a pointer that comes in and rests still reports its
          // position.
          if (ev.xcrossing.window == strip_.id) out.push_back({K::Move, ev.xcrossing.x, ev.xcrossing.y});
          break;
        case LeaveNotify:
          if (ev.xcrossing.window == strip_.id) out.push_back({K::Leave, ev.xcrossing.x, ev.xcrossing.y});
          break;
        case ButtonPress:
          if (ev.xbutton.window == strip_.id && ev.xbutton.button == Button1)
            out.push_back({K::Press, ev.xbutton.x, ev.xbutton.y});
          break;
        case ButtonRelease:
          // A held button keeps the pointer grabbed for the strip, so a release may arrive from
          // outside it, with negative coordinates or ones beyond its size.
          if (ev.xbutton.window == strip_.id && ev.xbutton.button == Button1)
            out.push_back({K::Release, ev.xbutton.x, ev.xbutton.y});
          break;
        default:
          break;
      }
    }
    XFlush(dpy_);
    return out;
  }

 private:
  struct Win {
    Window id = 0;
    int width = 0, height = 0;
    // Empty until the first put(), which paint() takes as nothing to draw; afterwards exactly
    // width times height words.
    std::vector<std::uint32_t> pixels;
  };

  Win& win(OsdWindow w) { return w == OsdWindow::Card ? card_ : strip_; }

  tavix::Result<void> fail(const char* why) {
    // Releases whatever create() had made so far, so a later create() starts afresh.
    destroy();
    return err(why);
  }

  Window make_window(const char* name, unsigned w, unsigned h, long events) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = cmap_;
    // The border must be set explicitly: the default copies the parent's, which fails with
    // BadMatch when the depths differ.
    a.border_pixel = 0;
    // With no background the server does not fill exposed areas before paint() does, which avoids
    // a flash.
    a.background_pixmap = None;
    a.event_mask = events;
    Window id = XCreateWindow(dpy_, root_, 0, 0, w, h, 0, 32, InputOutput, visual_,
                              CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &a);
    if (!id) return 0;
    XStoreName(dpy_, id, name);
    XClassHint cls{const_cast<char*>(name), const_cast<char*>(name)};
    XSetClassHint(dpy_, id, &cls);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = False;
    XSetWMHints(dpy_, id, &hints);
    return id;
  }

  void paint(Win& w) {
    if (!w.id || w.pixels.empty() || !gc_) return;
    // The image only borrows the vector's storage, with rows of width * 4 bytes.
    XImage* img = XCreateImage(dpy_, visual_, 32, ZPixmap, 0, reinterpret_cast<char*>(w.pixels.data()),
                               static_cast<unsigned>(w.width), static_cast<unsigned>(w.height), 32, w.width * 4);
    if (!img) return;
    // The words are in this machine's order; Xlib swaps for the server.
    const std::uint32_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    img->byte_order = first ? LSBFirst : MSBFirst;
    XPutImage(dpy_, w.id, gc_, img, 0, 0, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height));
    // XDestroyImage would otherwise free the vector's memory.
    img->data = nullptr;  // ours
    XDestroyImage(img);
  }

  // Xft.dpi from the resource database, as the desktop sets it for scaled
  // text; 96 without it.
  std::uint32_t read_dpi() {
    // Xlib reads this string when the connection opens and owns it, so a later change of the
    // setting shows only after a new create().
    const char* rm = XResourceManagerString(dpy_);
    if (!rm) return 96;
    const char* p = std::strstr(rm, "Xft.dpi:");
    if (!p) return 96;
    double v = std::strtod(p + 8, nullptr);
    // Written as a negation so that NaN is refused too. "Xft.dpi: 144" gives 144 and 120.5 rounds
    // to 121, while 1200, or text without a number (read as 0), falls back to 96.
    if (!(v >= 48 && v <= 480)) return 96;
    return static_cast<std::uint32_t>(std::lround(v));
  }

  std::string family_;
  Display* dpy_ = nullptr;
  int screen_ = 0;
  Window root_ = 0;
  Visual* visual_ = nullptr;
  Colormap cmap_ = 0;
  Atom cm_atom_ = None;
  GC gc_ = nullptr;
  Cursor cursor_ = 0;
  std::uint32_t dpi_ = 96;
  Win card_, strip_;
};

}  // namespace

std::string desktop_font_family() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  if (!name) return {};
  PangoFontDescription* d = pango_font_description_from_string(name);
  g_free(name);
  std::string family;
  // The family points into the description, so it is copied before that is freed.
  if (const char* f = d ? pango_font_description_get_family(d) : nullptr) family = f;
  if (d) pango_font_description_free(d);
  return family;
}

OsdFactory make_x11_osd_factory(std::string family) {
  // The lambda keeps its own copy of the family and can be called repeatedly; no X call happens
  // until create() runs on the object it returns.
  return [family = std::move(family)]() -> std::unique_ptr<OsdDisplay> {
    return std::make_unique<X11OsdDisplay>(family);
  };
}

}  // namespace tavix::platform::gtk

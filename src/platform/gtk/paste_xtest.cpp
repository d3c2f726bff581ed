// Pasting on X11: each paste opens a display connection of its own (the
// paste thread never touches GDK's), asks the window manager to activate
// the target with an EWMH _NET_ACTIVE_WINDOW request (as a pager, which
// window managers obey), raises it, and types Ctrl+V through XTest.
//
// X errors on this connection (a window that went away in between) reach
// GDK's handler, which ignores errors of displays it did not open.
#include <algorithm>
#include <string>

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's; ours is tavix::Status

#include "platform/gtk/clipboard_gtk.h"

namespace tavix::platform::gtk {
namespace {

class XTestSession final : public PasteSession {
 public:
  explicit XTestSession(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
  ~XTestSession() override { XCloseDisplay(d_); }

  bool window_exists(std::uint64_t w) override {
    auto list = windows(XInternAtom(d_, "_NET_CLIENT_LIST", False));
    return std::find(list.begin(), list.end(), static_cast<Window>(w)) != list.end();
  }

  std::optional<std::uint64_t> active_window() override {
    auto v = windows(XInternAtom(d_, "_NET_ACTIVE_WINDOW", False));
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<std::uint64_t>(v[0]);
  }

  void activate(std::uint64_t w) override {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(w);
    e.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // source: a pager
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(d_, static_cast<Window>(w));
    XSync(d_, False);
  }

  void type_ctrl_v() override {
    KeyCode ctrl = XKeysymToKeycode(d_, XK_Control_L), v = XKeysymToKeycode(d_, XK_v);
    XTestFakeKeyEvent(d_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d_, v, True, CurrentTime);
    XTestFakeKeyEvent(d_, v, False, CurrentTime);
    XTestFakeKeyEvent(d_, ctrl, False, CurrentTime);
    XSync(d_, False);
  }

 private:
  std::vector<Window> windows(Atom prop) {
    std::vector<Window> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, root_, prop, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && format == 32) {
      auto* l = reinterpret_cast<unsigned long*>(data);
      out.assign(l, l + n);
    }
    if (data) XFree(data);
    return out;
  }

  Display* d_;
  Window root_;
};

class XTestPaste final : public PasteInput {
 public:
  explicit XTestPaste(std::string name) : name_(std::move(name)) {}
  std::unique_ptr<PasteSession> open() override {
    Display* d = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
    if (!d) return nullptr;
    int ev = 0, er = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
      XCloseDisplay(d);
      return nullptr;
    }
    return std::make_unique<XTestSession>(d);
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<PasteInput> make_xtest_paste() {
  GdkDisplay* d = gdk_display_get_default();
  const char* name = d ? gdk_display_get_name(d) : nullptr;
  return std::make_unique<XTestPaste>(name ? name : "");
}

}  // namespace tavix::platform::gtk

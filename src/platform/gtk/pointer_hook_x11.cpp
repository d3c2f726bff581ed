// The pointer hook on X11: a passive grab of buttons 4 and 5 (any modifier)
// on the root window in synchronous pointer mode, on the hook thread's own
// connection. Each press is answered at once: AsyncPointer swallows it (its
// release then comes to us and is dropped), ReplayPointer hands it to the
// window under the pointer.
// Ours first: Xlib defines Status as a macro.
#include "core/log.h"
#include "platform/gtk/pointer_hook_x11.h"
#include "platform/loop_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>


namespace tavix::platform::gtk {
namespace {


class X11PointerHook final : public PointerHook {
 public:
  ~X11PointerHook() override {
    stop();
    // A thread left running still polls the descriptor.
    if (wake_ >= 0 && !thread_.running()) ::close(wake_);
  }

  void start(PointerHookDeps deps) override {
    if (started_) return;
    started_ = true;
    deps_ = std::move(deps);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto s = thread_.start("dock-ctx-hook", [this](const StopToken& stop) {
      // The loop below waits in poll(): the quit flags it and rings it.
      stop.set_quit_action([this] {
        quit_.store(true);
        std::uint64_t one = 1;
        if (wake_ >= 0) [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
      });
      run();
    });
    if (!s.ok()) log_line("ctx", "装中键钩子失败：" + s.error());
  }

  void quit() override { thread_.request_stop(); }

  void stop() override { (void)thread_.stop_and_join(LoopThread::kDestroyWait); }

 private:
  void run() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      log_line("ctx", "装中键钩子失败：cannot open the display（1428 = 缺模块句柄）");
      return;
    }
    Window root = DefaultRootWindow(dpy);
    if (std::string why = grab_wheel(dpy, root); !why.empty()) {
      log_line("ctx", "装中键钩子失败：" + why + "（1428 = 缺模块句柄）");
      XCloseDisplay(dpy);
      return;
    }
    XSelectInput(dpy, root, PropertyChangeMask);
    net_active_ = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    wm_type_ = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
    type_desktop_ = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    type_dock_ = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XSync(dpy, False);
    char handle[32];
    std::snprintf(handle, sizeof handle, "0x%lx", static_cast<unsigned long>(root));
    log_line("ctx", std::string("中键钩子已装上 ") + handle);
    track_active(dpy, root);

    int xfd = ConnectionNumber(dpy);
    while (!quit_.load()) {
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        handle_event(dpy, root, ev);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
    }
    XUngrabButton(dpy, 4, AnyModifier, root);
    XUngrabButton(dpy, 5, AnyModifier, root);
    XCloseDisplay(dpy);
    log_line("ctx", "中键钩子已摘下");
  }

  void handle_event(Display* dpy, Window root, XEvent& ev) {
    if (ev.type == ButtonPress) {
      const XButtonEvent& b = ev.xbutton;
      std::int32_t delta = b.button == 4 ? 120 : b.button == 5 ? -120 : 0;
      bool take = false;
      if (delta != 0 && !quit_.load() && deps_.wheel) take = deps_.wheel(b.x_root, b.y_root, static_cast<std::uint32_t>(b.time), delta);
      XAllowEvents(dpy, take ? AsyncPointer : ReplayPointer, b.time);
      XFlush(dpy);
      if (take) swallowed_ = true;
    } else if (ev.type == ButtonRelease) {
      // The release of a swallowed press; nothing to hand on.
      swallowed_ = false;
    } else if (ev.type == PropertyNotify && ev.xproperty.window == root && ev.xproperty.atom == net_active_) {
      track_active(dpy, root);
    } else if (ev.type == ConfigureNotify && ev.xconfigure.window == active_) {
      report_active(dpy);
    }
  }

  // Grabs buttons 4 and 5; the X error's text when the server refused
  // (BadAccess: another client holds such a grab), with nothing left
  // grabbed. The grabs are checked requests on the connection's XCB side,
  // so their errors come back here and never reach Xlib's handler, which
  // is the whole process's (GDK's).
  static std::string grab_wheel(Display* dpy, Window root) {
    xcb_connection_t* c = XGetXCBConnection(dpy);
    int code = 0;
    for (std::uint8_t button : {4, 5}) {
      auto cookie = xcb_grab_button_checked(c, 0, static_cast<xcb_window_t>(root),
                                            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                            XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, button,
                                            XCB_MOD_MASK_ANY);
      if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
        code = e->error_code;
        std::free(e);
        break;
      }
    }
    if (code == 0) return {};
    for (std::uint8_t button : {4, 5})
      xcb_ungrab_button(c, button, static_cast<xcb_window_t>(root), XCB_MOD_MASK_ANY);
    xcb_flush(c);
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return text[0] ? std::string(text) : "X error " + std::to_string(code);
  }

  void track_active(Display* dpy, Window root) {
    Window w = None;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, net_active_, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32)
      w = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    if (active_ != None && active_ != w) XSelectInput(dpy, active_, NoEventMask);
    active_ = w;
    if (w != None) XSelectInput(dpy, w, StructureNotifyMask);
    report_active(dpy);
  }

  void report_active(Display* dpy) {
    if (!deps_.active) return;
    if (active_ == None) {
      deps_.active(false, false, tavix::Rect{});
      return;
    }
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(dpy, active_, &a) ||
        !XTranslateCoordinates(dpy, active_, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) {
      deps_.active(false, false, tavix::Rect{});
      return;
    }
    bool shell = false;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, active_, wm_type_, 0, 8, False, XA_ATOM, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < n; ++i) shell = shell || atoms[i] == type_desktop_ || atoms[i] == type_dock_;
    }
    if (data) XFree(data);
    deps_.active(true, shell, tavix::Rect{x, y, x + a.width, y + a.height});
  }

  PointerHookDeps deps_;
  bool started_ = false;
  std::atomic<bool> quit_{false};
  int wake_ = -1;
  bool swallowed_ = false;
  Window active_ = None;
  Atom net_active_ = None, wm_type_ = None, type_desktop_ = None, type_dock_ = None;
  LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace

std::unique_ptr<PointerHook> make_x11_pointer_hook() { return std::make_unique<X11PointerHook>(); }

}  // namespace tavix::platform::gtk

#include "platform/gtk/keys_x11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavix::platform::gtk {
// Spelled before Xlib's None macro exists.
inline constexpr Foreground kNoForeground = Foreground::None;
inline constexpr PointerActivity kNoActivity = PointerActivity::None;
}  // namespace tavix::platform::gtk

// Last: Xlib's macros (Status, None, Bool…) would rewrite our own names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace tavix::platform::gtk {

unsigned long keysym_for_vk(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 112 && vk <= 122) return XK_F1 + (vk - 112);
  switch (vk) {
    case 17: return XK_Control_L;
    case 18: return XK_Alt_L;
    case 16: return XK_Shift_L;
    case 91: return XK_Super_L;
    case 32: return XK_space;
    case 13: return XK_Return;
    case 9: return XK_Tab;
    case 8: return XK_BackSpace;
    case 46: return XK_Delete;
    case 45: return XK_Insert;
    case 36: return XK_Home;
    case 35: return XK_End;
    case 33: return XK_Prior;
    case 34: return XK_Next;
    case 38: return XK_Up;
    case 40: return XK_Down;
    case 37: return XK_Left;
    case 39: return XK_Right;
    case 27: return XK_Escape;
    case 192: return XK_grave;
    case 189: return XK_minus;
    case 187: return XK_equal;
    case 219: return XK_bracketleft;
    case 221: return XK_bracketright;
    case 220: return XK_backslash;
    case 186: return XK_semicolon;
    case 222: return XK_apostrophe;
    case 188: return XK_comma;
    case 190: return XK_period;
    case 191: return XK_slash;
    default: return 0;
  }
}

namespace {

// The modifier bit (Mod1..Mod5) that carries a keysym in the current
// modifier map; 0 when none does.
unsigned int mod_mask_of(Display* dpy, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned int mask = 0;
  for (int m = 0; m < 8 && !mask; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == code) {
        mask = 1u << m;
        break;
      }
  XFreeModifiermap(map);
  return mask;
}

// ---- hotkeys ----

// The grabs live on an XCB connection of their own rather than on GDK's
// display: the hotkey worker reads the presses straight off its socket, so
// no main loop (busy with the dock's page) and no thread hand-off sit
// between the key and the worker. XCB is safe to share between the main
// thread (grabbing, each request checked on its own, so a BadAccess comes
// back to the grab that caused it, never through the process-wide Xlib
// error handler) and the worker (reading). The key codes and modifier
// bits are looked up in GDK's display on the main thread: the keymap is
// the server's, the same for every connection.
class X11Hotkeys final : public HotkeyGrabs {
 public:
  X11Hotkeys() {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(gdk_display_get_name(gd), &screen);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return;
    }
    root_ = it.data->root;
    conn_ = c;
  }
  ~X11Hotkeys() override {
    // The worker that reads the connection has ended before the desktop goes.
    if (conn_) xcb_disconnect(conn_);  // the server lets every grab go with it
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  GrabOutcome grab(int id, std::uint8_t mods, std::uint32_t vk) override {
    ungrab(id);
    Display* dpy = display();
    if (!dpy || !conn_) return {GrabOutcome::Kind::Failed, "no X display"};
    KeySym sym = keysym_for_vk(vk);
    KeyCode code = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (!code) return {GrabOutcome::Kind::Failed, "no key code for key " + std::to_string(vk)};
    unsigned int mask = 0;
    if (mods & 1) mask |= ControlMask;
    if (mods & 4) mask |= ShiftMask;
    if (mods & 2) mask |= alt_mask(dpy);
    if (mods & 8) mask |= super_mask(dpy);
    // CapsLock and NumLock change the state a press arrives with: each
    // chord is grabbed with them too.
    unsigned int num = mod_mask_of(dpy, XK_Num_Lock);
    Grab g{code, mask, {}};
    for (unsigned int extra : {0u, static_cast<unsigned int>(LockMask), num, LockMask | num}) {
      unsigned int m = mask | extra;
      if (std::find(g.masks.begin(), g.masks.end(), m) == g.masks.end()) g.masks.push_back(m);
    }
    {
      std::lock_guard lk(mu_);
      // One combination belongs to one id: grabbing it twice would let the
      // first id's ungrab take it from the second.
      for (const auto& [other, held] : grabs_)
        if (held.code == code && held.mask == mask) return {GrabOutcome::Kind::Taken, {}};
      // In the table before the server has it, so no press finds it missing.
      grabs_[id] = g;
    }
    // Every variant in one round trip; each answers for itself.
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned int m : g.masks)
      cookies.push_back(xcb_grab_key_checked(conn_, 0, root_, static_cast<std::uint16_t>(m), code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::vector<unsigned int> grabbed;
    int error = 0;
    for (size_t i = 0; i < cookies.size(); ++i) {
      xcb_generic_error_t* e = xcb_request_check(conn_, cookies[i]);
      if (!e) {
        grabbed.push_back(g.masks[i]);
        continue;
      }
      if (!error) error = e->error_code;
      std::free(e);
    }
    if (error) {
      {
        std::lock_guard lk(mu_);
        grabs_.erase(id);
      }
      release(code, grabbed);  // the variants that were had go back
      if (error == BadAccess) return {GrabOutcome::Kind::Taken, {}};
      char text[256] = {0};
      XGetErrorText(dpy, error, text, sizeof text);
      return {GrabOutcome::Kind::Failed, std::string(text) + " (" + std::to_string(error) + ")"};
    }
    wake();  // the checks may have read presses into the queue
    return {};
  }

  void ungrab(int id) override {
    Grab g;
    {
      std::lock_guard lk(mu_);
      auto it = grabs_.find(id);
      if (it == grabs_.end()) return;
      g = it->second;
      grabs_.erase(it);
      down_.erase(id);
    }
    release(g.code, g.masks);
  }

  void take_presses(std::vector<int>& out, bool wait) override {
    for (;;) {
      if (conn_)
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
          on_event(ev, out);
          std::free(ev);
        }
      if (!out.empty() || !wait) return;
      // A broken connection would poll readable for ever: then only a
      // wake ends the wait.
      pollfd fds[2] = {{conn_ && !xcb_connection_has_error(conn_) ? xcb_get_file_descriptor(conn_) : -1, POLLIN, 0},
                       {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        (void)!read(wake_fd_, &n, sizeof n);
        wait = false;  // one more look at the queue, then back to the caller
      }
    }
  }

  void wake() override {
    std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

 private:
  struct Grab {
    KeyCode code = 0;
    unsigned int mask = 0;
    std::vector<unsigned int> masks;  // the variants grabbed
  };
  struct Release {
    xcb_keycode_t code;
    xcb_timestamp_t time;
  };

  static Display* display() {
    GdkDisplay* d = gdk_display_get_default();
    return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
  }
  static unsigned int alt_mask(Display* dpy) {
    unsigned int m = mod_mask_of(dpy, XK_Alt_L);
    return m ? m : Mod1Mask;
  }
  static unsigned int super_mask(Display* dpy) {
    unsigned int m = mod_mask_of(dpy, XK_Super_L);
    return m ? m : Mod4Mask;
  }

  // Lets the variants go and waits until the server has done it, so that
  // another program can take the chord as soon as this returns.
  void release(KeyCode code, const std::vector<unsigned int>& masks) {
    if (!conn_ || masks.empty()) return;
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned int m : masks)
      cookies.push_back(xcb_ungrab_key_checked(conn_, code, root_, static_cast<std::uint16_t>(m)));
    for (xcb_void_cookie_t c : cookies) std::free(xcb_request_check(conn_, c));
    wake();
  }

  // A press of a grabbed chord is taken once; presses repeated while it is
  // held are dropped until the key comes up. This connection does not ask
  // for detectable auto-repeat, so a repeat comes as a release and a press
  // of the key with the same time: a release counts only once the next
  // event shows it was no such pair.
  void on_event(xcb_generic_event_t* ev, std::vector<int>& out) {
    std::uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;  // errors of unchecked requests, mapping notes
    auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
    if (type == XCB_KEY_RELEASE) {
      if (pending_) key_up(pending_->code);
      pending_ = Release{k->detail, k->time};
      return;
    }
    if (pending_) {
      bool repeat = pending_->code == k->detail && pending_->time == k->time;
      if (!repeat) key_up(pending_->code);
      pending_.reset();
      if (repeat) return;
    }
    unsigned int state = k->state & 0xff;  // the modifier bits; buttons and group are not part of a chord
    std::lock_guard lk(mu_);
    for (const auto& [id, g] : grabs_) {
      if (g.code != k->detail) continue;
      if (std::find(g.masks.begin(), g.masks.end(), state) == g.masks.end()) continue;
      if (down_.insert(id).second) out.push_back(id);
      return;
    }
  }

  void key_up(xcb_keycode_t code) {
    std::lock_guard lk(mu_);
    for (const auto& [id, g] : grabs_)
      if (g.code == code) down_.erase(id);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  int wake_fd_ = -1;
  std::mutex mu_;  // the grabs and the held ids, shared by the main thread and the worker
  std::map<int, Grab> grabs_;
  std::set<int> down_;
  std::optional<Release> pending_;  // the worker's alone
};

// ---- the pollers' input ----

class X11Session final : public InputSession {
 public:
  explicit X11Session(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~X11Session() override {
    XCloseDisplay(dpy_);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::optional<PointerState> pointer() override {
    Window r, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    bool ok = XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &mask);
    // Activity that came in before this look is in its answer.
    drain_queued();
    if (!ok) return std::nullopt;
    return PointerState{rx, ry, (mask & Button1Mask) != 0};
  }

  bool wait_for_pointer(PointerActivity what, std::chrono::milliseconds limit) override {
    if (!raw_events()) return false;  // the poller keeps its regular passes
    select(what);
    // Activity since the last look: the poller should look again now.
    if (XPending(dpy_) > 0) {
      drain_queued();
      return false;
    }
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(limit.count()));
    if (fds[1].revents & POLLIN) {
      std::uint64_t v;
      (void)!read(wake_fd_, &v, sizeof v);
    }
    if (fds[0].revents & POLLIN) XPending(dpy_);  // reads what came in
    drain_queued();
    return n == 0;
  }

  void wake() override {
    std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  Foreground foreground() override {
    Window w = window_prop(root_, active_);
    if (!w) {
      int revert;
      XGetInputFocus(dpy_, &w, &revert);
      if (w == PointerRoot) w = 0;
    }
    if (!w) return kNoForeground;
    // The answer for a window stays until another window is in front.
    if (w == last_window_) return last_answer_;
    last_window_ = w;
    last_answer_ = owner_of(w);
    return last_answer_;
  }

 private:
  Foreground owner_of(Window w) {
    // The focus may sit in a child of the top-level that carries the pid.
    for (int depth = 0; w && w != root_ && depth < 16; ++depth) {
      long pid = cardinal_prop(w, pid_);
      if (pid > 0) return pid == static_cast<long>(getpid()) ? Foreground::Own : Foreground::Other;
      Window rt, parent;
      Window* kids = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(dpy_, w, &rt, &parent, &kids, &n)) break;
      if (kids) XFree(kids);
      w = parent;
    }
    return Foreground::Other;
  }

 public:
  void key(std::uint32_t vk, bool down) override {
    KeySym sym = keysym_for_vk(vk);
    KeyCode code = sym ? XKeysymToKeycode(dpy_, sym) : 0;
    if (!code) return;
    XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime);
    XFlush(dpy_);
  }

 private:
  Window window_prop(Window w, Atom a) {
    long v = cardinal_prop(w, a, XA_WINDOW);
    return v > 0 ? static_cast<Window>(v) : 0;
  }
  long cardinal_prop(Window w, Atom a, Atom type = XA_CARDINAL) {
    Atom actual;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long out = 0;
    if (XGetWindowProperty(dpy_, w, a, 0, 1, False, type, &actual, &format, &n, &after, &data) == Success && data &&
        n == 1 && format == 32)
      out = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return out;
  }

  // Raw events (XInput 2.1 and later) reach the root window whatever window
  // the pointer is over and whoever has grabbed it. Asked at the first
  // wait: a session opened for one look does not pay for it.
  bool raw_events() {
    if (!xi_asked_) {
      xi_asked_ = true;
      int opcode, event, error, major = 2, minor = 2;
      xi_ok_ = wake_fd_ >= 0 && XQueryExtension(dpy_, "XInputExtension", &opcode, &event, &error) &&
               XIQueryVersion(dpy_, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1));
    }
    return xi_ok_;
  }
  // The raw events this session listens to; selected only when they change.
  void select(PointerActivity what) {
    if (what == selected_) return;
    selected_ = what;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    if (what == PointerActivity::Motion) XISetMask(bits, XI_RawMotion);
    if (what != kNoActivity) {
      // The wheel is buttons 4 to 7, so Motion listens to them too.
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask m{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy_, root_, &m, 1);
    XFlush(dpy_);
  }
  // Drops the events already read: only their arrival matters.
  void drain_queued() {
    while (XEventsQueued(dpy_, QueuedAlready) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
    }
  }

  Display* dpy_;
  Window root_;
  Atom active_, pid_;
  Window last_window_ = 0;
  Foreground last_answer_ = Foreground::Other;
  int wake_fd_ = -1;
  bool xi_asked_ = false;
  bool xi_ok_ = false;
  PointerActivity selected_ = kNoActivity;
};

class X11Input final : public InputDevice {
 public:
  Result<std::unique_ptr<InputSession>> open() override {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return Error{"cannot open the X display"};
    int ev, er, maj, min;
    if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) {
      XCloseDisplay(dpy);
      return Error{"the X server has no XTEST extension"};
    }
    return std::unique_ptr<InputSession>(std::make_unique<X11Session>(dpy));
  }
};

}  // namespace

std::unique_ptr<HotkeyGrabs> make_x11_hotkeys() { return std::make_unique<X11Hotkeys>(); }
std::unique_ptr<InputDevice> make_x11_input() { return std::make_unique<X11Input>(); }

}  // namespace tavix::platform::gtk

#include "platform/gtk/keys_x11.h"

#include <unistd.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavix::platform::gtk {
// Spelled before Xlib's None macro exists.
inline constexpr Foreground kNoForeground = Foreground::None;
}  // namespace tavix::platform::gtk

// Last: Xlib's macros (Status, None, Bool…) would rewrite our own names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

class X11Hotkeys final : public HotkeyGrabs {
 public:
  X11Hotkeys() {
    gdk_window_add_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
  }
  ~X11Hotkeys() override {
    gdk_window_remove_filter(gdk_get_default_root_window(), &X11Hotkeys::filter, this);
    for (auto& [id, g] : grabs_) release(g);
  }

  GrabOutcome grab(int id, std::uint8_t mods, std::uint32_t vk) override {
    ungrab(id);
    Display* dpy = display();
    if (!dpy) return {GrabOutcome::Kind::Failed, "no X display"};
    KeySym sym = keysym_for_vk(vk);
    KeyCode code = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (!code) return {GrabOutcome::Kind::Failed, "no key code for key " + std::to_string(vk)};
    unsigned int mask = 0;
    if (mods & 1) mask |= ControlMask;
    if (mods & 4) mask |= ShiftMask;
    if (mods & 2) mask |= alt_mask(dpy);
    if (mods & 8) mask |= super_mask(dpy);
    // One combination belongs to one id: grabbing it twice would let the
    // first id's ungrab take it from the second.
    for (const auto& [other, held] : grabs_)
      if (held.code == code && held.mask == mask) return {GrabOutcome::Kind::Taken, {}};
    unsigned int num = mod_mask_of(dpy, XK_Num_Lock);
    Grab g{code, mask, {}};
    GdkDisplay* gd = gdk_display_get_default();
    // CapsLock and NumLock change the state a press arrives with: each
    // chord is grabbed with them too.
    for (unsigned int extra : {0u, static_cast<unsigned int>(LockMask), num, LockMask | num}) {
      unsigned int m = mask | extra;
      bool dup = false;
      for (unsigned int had : g.masks) dup = dup || had == m;
      if (dup) continue;
      gdk_x11_display_error_trap_push(gd);
      XGrabKey(dpy, code, m, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
      XSync(dpy, False);
      int error = gdk_x11_display_error_trap_pop(gd);
      if (error) {
        release(g);
        if (error == BadAccess) return {GrabOutcome::Kind::Taken, {}};
        char text[256] = {0};
        XGetErrorText(dpy, error, text, sizeof text);
        return {GrabOutcome::Kind::Failed, std::string(text) + " (" + std::to_string(error) + ")"};
      }
      g.masks.push_back(m);
    }
    grabs_[id] = g;
    return {};
  }

  void ungrab(int id) override {
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    release(it->second);
    grabs_.erase(it);
    down_.erase(id);
  }

  void set_press_handler(std::function<void(int id)> handler) override { handler_ = std::move(handler); }

 private:
  struct Grab {
    KeyCode code;
    unsigned int mask;
    std::vector<unsigned int> masks;  // the variants grabbed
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

  void release(const Grab& g) {
    Display* dpy = display();
    if (!dpy) return;
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned int m : g.masks) XUngrabKey(dpy, g.code, m, DefaultRootWindow(dpy));
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
  }

  // The root window's key events: a press of a grabbed chord reaches the
  // handler once; presses repeated while it is held are dropped until the
  // key comes up.
  static GdkFilterReturn filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Hotkeys*>(data);
    XEvent* e = static_cast<XEvent*>(xev);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    Display* dpy = display();
    unsigned int ignore = LockMask | (dpy ? mod_mask_of(dpy, XK_Num_Lock) : 0);
    unsigned int state = e->xkey.state & ~ignore & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                                    Mod4Mask | Mod5Mask);
    for (auto& [id, g] : self->grabs_) {
      if (g.code != e->xkey.keycode) continue;
      if (e->type == KeyRelease) {
        self->down_.erase(id);
        continue;
      }
      if ((state & ~ignore) != g.mask) continue;
      if (!self->down_.insert(id).second) return GDK_FILTER_REMOVE;  // auto-repeat
      if (self->handler_) self->handler_(id);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  std::map<int, Grab> grabs_;
  std::set<int> down_;
  std::function<void(int)> handler_;
};

// ---- the pollers' input ----

class X11Session final : public InputSession {
 public:
  explicit X11Session(Display* dpy) : dpy_(dpy), root_(DefaultRootWindow(dpy)) {
    active_ = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    pid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
  }
  ~X11Session() override { XCloseDisplay(dpy_); }

  std::optional<PointerState> pointer() override {
    Window r, child;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    return PointerState{rx, ry, (mask & Button1Mask) != 0};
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

  Display* dpy_;
  Window root_;
  Atom active_, pid_;
  Window last_window_ = 0;
  Foreground last_answer_ = Foreground::Other;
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

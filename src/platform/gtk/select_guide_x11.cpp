#include "platform/gtk/select_guide_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix::platform::gtk {
namespace {

// Xlib only opens the display and names the key codes; every question goes
// through XCB, whose errors come back as answers (a foreground window gone
// between two questions is no reason for Xlib's error handler to end the
// program).
class X11GuideProbe final : public GuideProbe {
 public:
  explicit X11GuideProbe(Display* d) : d_(d), c_(XGetXCBConnection(d)) {
    alt_l_ = XKeysymToKeycode(d_, XK_Alt_L);
    alt_r_ = XKeysymToKeycode(d_, XK_Alt_R);
    esc_ = XKeysymToKeycode(d_, XK_Escape);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
  }
  ~X11GuideProbe() override {
    drop_pending();
    XCloseDisplay(d_);
  }

  // The keys, the pointer and the foreground window asked in one go: a pass
  // asks for all three, so the pass costs one exchange with the server
  // rather than one each (the thread runs every 20 ms for as long as a stack
  // is shown). pointer() and active_pid() take the answers asked here.
  Keys keys() override {
    drop_pending();
    auto keymap = xcb_query_keymap(c_);
    pending_pointer_ = xcb_query_pointer(c_, root_);
    pending_active_ = xcb_get_property(c_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1);
    has_pointer_ = has_active_ = true;
    Keys k;
    xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c_, keymap, nullptr);
    if (!r) return k;
    auto down = [&](KeyCode code) { return code != 0 && (r->keys[code / 8] & (1 << (code % 8))) != 0; };
    k.alt = down(alt_l_) || down(alt_r_);
    k.esc = down(esc_);
    std::free(r);
    return k;
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer() override {
    xcb_query_pointer_cookie_t cookie = has_pointer_ ? pending_pointer_ : xcb_query_pointer(c_, root_);
    has_pointer_ = false;
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c_, cookie, nullptr);
    if (!r) return std::nullopt;
    std::pair<std::int32_t, std::int32_t> p{r->root_x, r->root_y};
    std::free(r);
    return p;
  }

  // A window keeps its process: the pid is asked again only when another
  // window comes to the front.
  std::uint32_t active_pid() override {
    xcb_get_property_cookie_t cookie =
        has_active_ ? pending_active_ : xcb_get_property(c_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1);
    has_active_ = false;
    xcb_window_t w = cardinal_reply(cookie);
    if (w == 0) return 0;
    if (w != pid_window_ || pid_of_window_ == 0) {
      pid_window_ = w;
      pid_of_window_ = cardinal(w, pid_, XCB_ATOM_CARDINAL);
    }
    return pid_of_window_;
  }

  std::string active_info() override {
    xcb_window_t w = cardinal(root_, active_, XCB_ATOM_WINDOW);
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%x pid %u", w, w ? cardinal(w, pid_, XCB_ATOM_CARDINAL) : 0u);
    return buf;
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }
  std::uint32_t cardinal(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    return cardinal_reply(xcb_get_property(c_, 0, w, prop, type, 0, 1));
  }
  std::uint32_t cardinal_reply(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* e = nullptr;
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, &e);
    std::free(e);
    std::uint32_t v = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return v;
  }
  // Answers asked by keys() that the pass did not take (it ended early).
  void drop_pending() {
    if (has_pointer_) xcb_discard_reply(c_, pending_pointer_.sequence);
    if (has_active_) xcb_discard_reply(c_, pending_active_.sequence);
    has_pointer_ = has_active_ = false;
  }

  Display* d_;
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  KeyCode alt_l_ = 0, alt_r_ = 0, esc_ = 0;
  xcb_atom_t active_ = XCB_ATOM_NONE, pid_ = XCB_ATOM_NONE;
  xcb_query_pointer_cookie_t pending_pointer_{};
  xcb_get_property_cookie_t pending_active_{};
  bool has_pointer_ = false, has_active_ = false;
  xcb_window_t pid_window_ = 0;
  std::uint32_t pid_of_window_ = 0;
};

class X11GuideProbes final : public GuideProbes {
 public:
  std::unique_ptr<GuideProbe> open() override {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    return std::make_unique<X11GuideProbe>(d);
  }
};

}  // namespace

std::unique_ptr<GuideProbes> make_x11_guide_probes() { return std::make_unique<X11GuideProbes>(); }

}  // namespace tavix::platform::gtk

#include "platform/gtk/select_guide_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavix::platform::gtk {
namespace {

// Xlib only opens the display and names the key codes; every question goes
// through XCB, whose errors come back as answers (a foreground window gone
// between two questions is no reason for Xlib's error handler to end the
// program).
//
// A pass that asks the server its three questions costs the thread two
// wake-ups (its timer, then the answer), and the server one. But while a
// stack is shown the keys, the pointer and the foreground mostly stay as
// they are, and the server says when they change: raw key and motion events
// of every master device (sent to us whatever another client grabs), the
// device list's changes, and PropertyNotify of the root's
// _NET_ACTIVE_WINDOW. So the probe follows those events while a stack is
// shown and asks again only what one of them made stale; the events are read
// at the start of a pass without waiting, and wait_change() sleeps until one
// comes. The first pass of a stack asks everything. A server without
// XInput 2.1 gets the three questions every pass.
class X11GuideProbe final : public GuideProbe {
 public:
  explicit X11GuideProbe(Display* d) : d_(d), c_(XGetXCBConnection(d)) {
    XSetEventQueueOwner(d_, XCBOwnsEventQueue);
    alt_l_ = XKeysymToKeycode(d_, XK_Alt_L);
    alt_r_ = XKeysymToKeycode(d_, XK_Alt_R);
    esc_ = XKeysymToKeycode(d_, XK_Escape);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    active_ = atom("_NET_ACTIVE_WINDOW");
    pid_ = atom("_NET_WM_PID");
    xi_opcode_ = xi2_opcode();
  }
  ~X11GuideProbe() override { XCloseDisplay(d_); }

  Keys keys() override {
    if (xi_opcode_ == 0) {
      stale_keys_ = stale_pointer_ = stale_active_ = true;
    } else {
      if (!watching_) watch();
      drain();
      if (std::chrono::steady_clock::now() - pointer_asked_ >= kGuidePointerRecheck) stale_pointer_ = true;
    }
    ask_stale();
    return keys_;
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer() override {
    if (stale_pointer_) ask_stale();
    return pointer_;
  }

  // A window keeps its process: the pid is asked again only when another
  // window comes to the front.
  std::uint32_t active_pid() override {
    if (stale_active_) ask_stale();
    if (active_window_ == 0) return 0;
    if (active_window_ != pid_window_ || pid_of_window_ == 0) {
      pid_window_ = active_window_;
      pid_of_window_ = cardinal(active_window_, pid_, XCB_ATOM_CARDINAL);
    }
    return pid_of_window_;
  }

  std::string active_info() override {
    xcb_window_t w = cardinal(root_, active_, XCB_ATOM_WINDOW);
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%x pid %u", w, w ? cardinal(w, pid_, XCB_ATOM_CARDINAL) : 0u);
    return buf;
  }

  // Until an event comes (one read with the last answers counts), the wake
  // or the limit. The events themselves are left for the next pass.
  bool wait_change(int wake_fd, std::chrono::milliseconds limit) override {
    if (xi_opcode_ == 0 || !watching_) return false;
    if (xcb_flush(c_) <= 0) return false;  // the connection is gone: nothing will say
    if (take_queued()) return true;
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(limit.count()));
    (void)r;  // EINTR: the guide looks again
    return true;
  }

  // No stack: the server need not tell us of every key and motion.
  void idle() override {
    if (!watching_) return;
    watching_ = false;
    select_events(false);
    xcb_flush(c_);
    drain();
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
  // The property's value; none when it could not be read.
  std::optional<std::uint32_t> property_reply(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* e = nullptr;
    xcb_get_property_reply_t* r = xcb_get_property_reply(c_, cookie, &e);
    std::free(e);
    if (!r) return std::nullopt;
    std::uint32_t v = 0;
    if (r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
    std::free(r);
    return v;
  }
  std::uint32_t cardinal_reply(xcb_get_property_cookie_t cookie) { return property_reply(cookie).value_or(0); }

  // Raw events come to every client only from XInput 2.1 on (2.0 sends
  // them to a grabbing client alone); 0 when the server has no such thing.
  std::uint8_t xi2_opcode() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_input_id);
    if (!ext || !ext->present) return 0;
    xcb_input_xi_query_version_reply_t* v =
        xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
    bool ok = v && (v->major_version > 2 || (v->major_version == 2 && v->minor_version >= 1));
    std::free(v);
    return ok ? ext->major_opcode : 0;
  }

  void select_events(bool on) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
          on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                             XCB_INPUT_XI_EVENT_MASK_RAW_MOTION}
             : 0u};
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } devices{{XCB_INPUT_DEVICE_ALL, 1}, on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_HIERARCHY} : 0u};
    xcb_input_xi_select_events(c_, root_, 1, &raw.head);
    xcb_input_xi_select_events(c_, root_, 1, &devices.head);
    std::uint32_t mask = on ? std::uint32_t{XCB_EVENT_MASK_PROPERTY_CHANGE} : 0u;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
  }

  // Selected before the questions go out, so every change after their
  // answers comes as an event.
  void watch() {
    select_events(true);
    watching_ = true;
    stale_keys_ = stale_pointer_ = stale_active_ = true;
  }

  // The events that came since the last pass, without waiting.
  void drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) take(ev);
  }
  // Those already read from the socket (with an answer); true when any was.
  bool take_queued() {
    bool any = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c_)) {
      take(ev);
      any = true;
    }
    return any;
  }
  void take(xcb_generic_event_t* ev) {
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      const auto* g = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
      if (g->extension == xi_opcode_) {
        if (g->event_type == XCB_INPUT_RAW_KEY_PRESS || g->event_type == XCB_INPUT_RAW_KEY_RELEASE)
          stale_keys_ = true;
        else if (g->event_type == XCB_INPUT_RAW_MOTION)
          stale_pointer_ = true;
        else if (g->event_type == XCB_INPUT_HIERARCHY)
          stale_keys_ = stale_pointer_ = true;  // a device gone takes its keys and buttons with it
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      if (reinterpret_cast<const xcb_property_notify_event_t*>(ev)->atom == active_) stale_active_ = true;
    }
    std::free(ev);
  }

  // What is stale, asked in one exchange. An answer that did not come stays
  // stale (asked again next pass) and reads as a failure now.
  void ask_stale() {
    if (!stale_keys_ && !stale_pointer_ && !stale_active_) return;
    const bool k = stale_keys_, p = stale_pointer_, a = stale_active_;
    stale_keys_ = stale_pointer_ = stale_active_ = false;
    xcb_query_keymap_cookie_t kc{};
    xcb_query_pointer_cookie_t pc{};
    xcb_get_property_cookie_t ac{};
    if (k) kc = xcb_query_keymap(c_);
    if (p) pc = xcb_query_pointer(c_, root_);
    if (a) ac = xcb_get_property(c_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1);
    if (k) {
      keys_ = Keys{};
      if (xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c_, kc, nullptr)) {
        auto down = [&](KeyCode code) { return code != 0 && (r->keys[code / 8] & (1 << (code % 8))) != 0; };
        keys_.alt = down(alt_l_) || down(alt_r_);
        keys_.esc = down(esc_);
        std::free(r);
      } else {
        stale_keys_ = true;
      }
    }
    if (p) {
      pointer_asked_ = std::chrono::steady_clock::now();
      pointer_.reset();
      if (xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c_, pc, nullptr)) {
        pointer_.emplace(r->root_x, r->root_y);
        std::free(r);
      } else {
        stale_pointer_ = true;
      }
    }
    if (a) {
      auto w = property_reply(ac);
      active_window_ = w.value_or(0);
      if (!w) stale_active_ = true;
    }
  }

  Display* d_;
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  KeyCode alt_l_ = 0, alt_r_ = 0, esc_ = 0;
  xcb_atom_t active_ = XCB_ATOM_NONE, pid_ = XCB_ATOM_NONE;
  std::uint8_t xi_opcode_ = 0;
  bool watching_ = false;
  bool stale_keys_ = true, stale_pointer_ = true, stale_active_ = true;
  Keys keys_;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_;
  std::chrono::steady_clock::time_point pointer_asked_{};
  xcb_window_t active_window_ = 0;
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

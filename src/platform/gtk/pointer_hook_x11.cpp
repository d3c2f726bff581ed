// The pointer hook on X11, on the hook thread's own connection, whose
// events XCB reads:
// - the wheel: a passive grab of buttons 4 and 5 (any modifier) on the root
//   window in synchronous pointer mode. Each press is answered at once:
//   AsyncPointer swallows it (its release then comes to us and is dropped),
//   ReplayPointer hands it to the window under the pointer.
// - buttons 1 to 3: grabbed the same way only while someone asked for it
//   (set_button_grab); otherwise, and for every release, only watched
//   through XInput 2 raw events on the root window, which the server sends
//   whatever another client grabs. A raw event's source device tells an
//   XTest click (the "… XTEST pointer" slaves) from a real one.
// Ours first: Xlib defines Status as a macro.
#include "core/log.h"
#include "platform/gtk/pointer_hook_x11.h"
#include "platform/loop_thread.h"

#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XRes.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tavix::platform::gtk {
namespace {

constexpr std::string_view kXtestSuffix = "XTEST pointer";

template <typename T>
struct Freed {
  T* p = nullptr;
  explicit Freed(T* v) : p(v) {}
  Freed(const Freed&) = delete;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Freed r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Window facts over XCB requests with replies: an error comes back as an
// empty answer here and never reaches Xlib's handler, which is the whole
// process's (GDK's). The X-Resource question goes through Xlib's XRes,
// asked only of a server that has version 1.2.
class X11WindowTree final : public WindowTree {
 public:
  X11WindowTree(Display* dpy, bool owned) : dpy_(dpy), owned_(owned), c_(XGetXCBConnection(dpy)) {
    root_ = static_cast<XWindowId>(DefaultRootWindow(dpy));
    wm_state_ = intern(c_, "WM_STATE");
    wm_type_ = intern(c_, "_NET_WM_WINDOW_TYPE");
    type_desktop_ = intern(c_, "_NET_WM_WINDOW_TYPE_DESKTOP");
    type_dock_ = intern(c_, "_NET_WM_WINDOW_TYPE_DOCK");
    wm_pid_ = intern(c_, "_NET_WM_PID");
    net_state_ = intern(c_, "_NET_WM_STATE");
    state_fullscreen_ = intern(c_, "_NET_WM_STATE_FULLSCREEN");
    state_above_ = intern(c_, "_NET_WM_STATE_ABOVE");
    net_name_ = intern(c_, "_NET_WM_NAME");
    utf8_ = intern(c_, "UTF8_STRING");
    int ev = 0, er = 0, major = 0, minor = 0;
    xres_ = XResQueryExtension(dpy, &ev, &er) && XResQueryVersion(dpy, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 2));
  }
  ~X11WindowTree() override {
    drop_ahead();
    if (owned_) XCloseDisplay(dpy_);
  }

  XWindowId root() override { return root_; }

  XWindowId child_at(XWindowId parent, std::int32_t x, std::int32_t y) override {
    // A walk from the root starts a new question: what the last one asked
    // ahead and never read is let go.
    if (parent == root_) drop_ahead();
    Freed r(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, root_, parent, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)),
        nullptr));
    XWindowId child = r ? r->child : 0;
    if (child != 0) ask_ahead(child);
    return child;
  }

  bool has_wm_state(XWindowId w) override {
    Freed r(property(w, wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0));
    return r && r->type != XCB_ATOM_NONE;
  }

  WindowKind kind(XWindowId w) override {
    WindowKind k;
    Freed r(property(w, wm_type_, XCB_ATOM_ATOM, 16));
    if (!r || r->format != 32) return k;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r.p));
    int n = xcb_get_property_value_length(r.p) / 4;
    for (int i = 0; i < n; ++i) {
      k.desktop = k.desktop || atoms[i] == type_desktop_;
      k.dock = k.dock || atoms[i] == type_dock_;
    }
    return k;
  }

  std::string wm_class(XWindowId w) override {
    Freed r(property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256));
    if (!r || r->format != 8) return {};
    std::string v(static_cast<const char*>(xcb_get_property_value(r.p)),
                  static_cast<size_t>(xcb_get_property_value_length(r.p)));
    // "instance\0class\0"
    auto nul = v.find('\0');
    if (nul == std::string::npos) return {};
    std::string cls = v.substr(nul + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls;
  }

  std::optional<std::uint32_t> net_wm_pid(XWindowId w) override {
    Freed r(property(w, wm_pid_, XCB_ATOM_CARDINAL, 1));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) return std::nullopt;
    std::uint32_t pid = *static_cast<std::uint32_t*>(xcb_get_property_value(r.p));
    if (pid == 0) return std::nullopt;
    return pid;
  }

  std::optional<std::uint32_t> client_pid(XWindowId w) override {
    if (!xres_) return std::nullopt;
    XResClientIdSpec spec{static_cast<XID>(w), XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy_, 1, &spec, &n, &ids) != Success) return std::nullopt;
    std::optional<std::uint32_t> pid;
    for (long i = 0; i < n; ++i) {
      pid_t p = XResGetClientPid(&ids[i]);
      if (p > 0) {
        pid = static_cast<std::uint32_t>(p);
        break;
      }
    }
    XResClientIdsDestroy(n, ids);
    return pid;
  }

  bool fullscreen(XWindowId w) override { return has_state(w, state_fullscreen_); }
  bool kept_above(XWindowId w) override { return has_state(w, state_above_); }

  bool has_state(XWindowId w, xcb_atom_t state) {
    Freed r(property(w, net_state_, XCB_ATOM_ATOM, 32));
    if (!r || r->format != 32) return false;
    auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(r.p));
    int n = xcb_get_property_value_length(r.p) / 4;
    for (int i = 0; i < n; ++i)
      if (atoms[i] == state) return true;
    return false;
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer() override {
    Freed p(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!p) return std::nullopt;
    return std::pair<std::int32_t, std::int32_t>{p->root_x, p->root_y};
  }

  std::string title(XWindowId w) override {
    for (auto [prop, type] : {std::pair{net_name_, utf8_}, std::pair{xcb_atom_t{XCB_ATOM_WM_NAME}, xcb_atom_t{XCB_ATOM_STRING}}}) {
      Freed r(property(w, prop, type, 1024));
      if (r && r->format == 8 && xcb_get_property_value_length(r.p) > 0)
        return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                           static_cast<size_t>(xcb_get_property_value_length(r.p)));
    }
    return {};
  }

 private:
  xcb_get_property_reply_t* property(XWindowId w, xcb_atom_t prop, xcb_atom_t type, std::uint32_t words) {
    for (Ahead& a : ahead_)
      if (a.w == w && a.prop == prop && a.type == type && a.words == words && !a.taken) {
        a.taken = true;
        return xcb_get_property_reply(c_, a.cookie, nullptr);
      }
    return xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, prop, type, 0, words), nullptr);
  }

  // The window lookup runs while the pointer is frozen: the properties it
  // reads of each window on the way down are asked as soon as the window is
  // known, so their answers travel together with the walk's next step
  // instead of one round trip each.
  struct Ahead {
    XWindowId w;
    xcb_atom_t prop, type;
    std::uint32_t words;
    xcb_get_property_cookie_t cookie;
    bool taken = false;
  };
  void ask_ahead(XWindowId w) {
    const std::array<std::tuple<xcb_atom_t, xcb_atom_t, std::uint32_t>, 4> asks = {{
        {wm_state_, XCB_GET_PROPERTY_TYPE_ANY, 0},
        {wm_type_, XCB_ATOM_ATOM, 16},
        {XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256},
        {wm_pid_, XCB_ATOM_CARDINAL, 1},
    }};
    for (auto [prop, type, words] : asks)
      ahead_.push_back({w, prop, type, words, xcb_get_property(c_, 0, w, prop, type, 0, words), false});
  }
  void drop_ahead() {
    for (const Ahead& a : ahead_)
      if (!a.taken) xcb_discard_reply(c_, a.cookie.sequence);
    ahead_.clear();
  }
  std::vector<Ahead> ahead_;

  Display* dpy_;
  bool owned_;
  xcb_connection_t* c_;
  XWindowId root_ = 0;
  xcb_atom_t wm_state_ = 0, wm_type_ = 0, type_desktop_ = 0, type_dock_ = 0, wm_pid_ = 0;
  xcb_atom_t net_state_ = 0, state_fullscreen_ = 0, state_above_ = 0, net_name_ = 0, utf8_ = 0;
  bool xres_ = false;
};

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
        ring();
      });
      run();
    });
    if (!s.ok()) log_line("ctx", "装中键钩子失败：" + s.error());
  }

  void set_button_grab(std::uint8_t button, bool on) override {
    if (button < 1 || button > 3) return;
    std::uint32_t bit = 1u << button;
    if (on) wish_.fetch_or(bit);
    else wish_.fetch_and(~bit);
    ring();
  }

  std::unique_ptr<WindowTree> open_window_tree() override {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    return std::make_unique<X11WindowTree>(dpy, true);
  }

  void quit() override { thread_.request_stop(); }

  void stop() override { (void)thread_.stop_and_join(LoopThread::kDestroyWait); }

 private:
  void ring() {
    std::uint64_t one = 1;
    if (wake_ >= 0) [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void run() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
      log_line("ctx", "装中键钩子失败：cannot open the display（1428 = 缺模块句柄）");
      return;
    }
    // Every event is read through XCB (the XInput 2 ones are XCB's generic
    // events); Xlib only carries the X-Resource question.
    XSetEventQueueOwner(dpy, XCBOwnsEventQueue);
    c_ = XGetXCBConnection(dpy);
    root_ = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
    if (std::string why = grab_wheel(dpy); !why.empty()) {
      log_line("ctx", "装中键钩子失败：" + why + "（1428 = 缺模块句柄）");
      XCloseDisplay(dpy);
      return;
    }
    X11WindowTree tree(dpy, false);
    tree_ = &tree;
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    net_active_ = intern(c_, "_NET_ACTIVE_WINDOW");
    if (!select_raw())
      log_line("ctx", "X 服务器没有 XInput 2.1：只看得到抓住的按键，松开和左键拖选都看不到");
    xcb_flush(c_);
    char handle[32];
    std::snprintf(handle, sizeof handle, "0x%lx", static_cast<unsigned long>(root_));
    log_line("ctx", std::string("中键钩子已装上 ") + handle);
    track_active();

    int xfd = xcb_get_file_descriptor(c_);
    while (!quit_.load()) {
      apply_grabs(dpy);
      drain_events();
      xcb_flush(c_);
      if (xcb_connection_has_error(c_)) {
        log_line("ctx", "中键钩子的 X 连接断了");
        break;
      }
      if (quit_.load()) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t n;
        [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
      }
    }
    for (std::uint8_t b : {4, 5}) xcb_ungrab_button(c_, b, root_, XCB_MOD_MASK_ANY);
    for (std::uint8_t b = 1; b <= 3; ++b)
      if (held_ & (1u << b)) xcb_ungrab_button(c_, b, root_, XCB_MOD_MASK_ANY);
    xcb_flush(c_);
    tree_ = nullptr;
    XCloseDisplay(dpy);
    log_line("ctx", "中键钩子已摘下");
  }

  // Raw presses and releases of every master pointer (their source device
  // names the slave), and the device list's changes.
  bool select_raw() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_input_id);
    if (!ext || !ext->present) return false;
    Freed v(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    if (!v || v->major_version < 2 || (v->major_version == 2 && v->minor_version < 1)) return false;
    xi_opcode_ = ext->major_opcode;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } m{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
        XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } h{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
    xcb_input_xi_select_events(c_, root_, 1, &m.head);
    xcb_input_xi_select_events(c_, root_, 1, &h.head);
    return true;
  }

  bool is_xtest(std::uint16_t device) {
    if (auto it = xtest_.find(device); it != xtest_.end()) return it->second;
    bool xtest = false;
    Freed r(xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, device), nullptr));
    if (r) {
      auto it = xcb_input_xi_query_device_infos_iterator(r.p);
      if (it.rem > 0) {
        std::string_view name(xcb_input_xi_device_info_name(it.data),
                              static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
        xtest = name.size() >= kXtestSuffix.size() && name.substr(name.size() - kXtestSuffix.size()) == kXtestSuffix;
      }
    }
    xtest_[device] = xtest;
    return xtest;
  }

  // Handles what has come. A raw press of a grabbed button whose core
  // twin has not come by the end of the batch is settled after one round
  // trip: everything the server sent before its answer is read by then.
  void drain_events() {
    bool synced = false;
    for (;;) {
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        handle_event(ev);
        std::free(ev);
      }
      if (!pending_) return;
      if (synced) {
        // Its pointer question may read more events: drained above next.
        report_pending_as_watched();
        continue;
      }
      std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
      synced = true;
    }
  }

  void handle_event(xcb_generic_event_t* ev) {
    std::uint8_t type = ev->response_type & 0x7f;
    // The core twin of a raw press comes right behind it; another button
    // event in between means it never comes.
    if (pending_) {
      bool twin = type == XCB_BUTTON_PRESS && reinterpret_cast<xcb_button_press_event_t*>(ev)->detail == *pending_ &&
                  reinterpret_cast<xcb_button_press_event_t*>(ev)->time == raw_press_[*pending_].time;
      bool button_event = type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE ||
                          (type == XCB_GE_GENERIC && reinterpret_cast<xcb_ge_generic_event_t*>(ev)->extension == xi_opcode_);
      if (twin) pending_.reset();
      else if (button_event) report_pending_as_watched();
    }
    switch (type) {
      case XCB_BUTTON_PRESS: on_grabbed_press(*reinterpret_cast<xcb_button_press_event_t*>(ev)); break;
      case XCB_BUTTON_RELEASE: on_grabbed_release(*reinterpret_cast<xcb_button_release_event_t*>(ev)); break;
      case XCB_GE_GENERIC: on_generic(*reinterpret_cast<xcb_ge_generic_event_t*>(ev)); break;
      case XCB_PROPERTY_NOTIFY: {
        auto& p = *reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p.window == root_ && p.atom == net_active_) track_active();
        break;
      }
      case XCB_CONFIGURE_NOTIFY:
        if (reinterpret_cast<xcb_configure_notify_event_t*>(ev)->window == active_) report_active();
        break;
      default: break;
    }
  }

  void on_grabbed_press(const xcb_button_press_event_t& b) {
    bool take = false;
    bool answered = false;
    if (b.detail == 4 || b.detail == 5) {
      std::int32_t delta = b.detail == 4 ? 120 : -120;
      if (!quit_.load() && deps_.wheel) take = deps_.wheel(b.root_x, b.root_y, b.time, delta);
    } else if (b.detail >= 1 && b.detail <= 3) {
      ButtonEvent e;
      e.button = b.detail;
      e.press = true;
      e.x = b.root_x;
      e.y = b.root_y;
      e.time = b.time;
      // Another button's active grab brings this press to us too; only a
      // press of a grabbed button is ours to decide.
      e.grabbed = (held_ & (1u << b.detail)) != 0;
      // The raw twin came first and knows the source device.
      const RawSeen& twin = raw_press_[b.detail];
      e.injected = twin.valid && twin.time == b.time && twin.injected;
      if (e.grabbed)
        e.answer = [this, &answered, time = b.time](bool take_now) {
          if (answered) return;
          answered = true;
          answer_press(take_now, time);
        };
      if (!quit_.load() && deps_.button) take = deps_.button(e, *tree_);
    }
    // Answered in every case: the pointer stays frozen until we do.
    if (!answered) answer_press(take, b.time);
  }

  void answer_press(bool take, xcb_timestamp_t time) {
    xcb_allow_events(c_, take ? XCB_ALLOW_ASYNC_POINTER : XCB_ALLOW_REPLAY_POINTER, time);
    xcb_flush(c_);
  }

  // While a grab of ours is active (a swallowed press still held) the
  // server sends our own raw events to the grab only, which a core grab
  // does not take: the buttons' events then come as core events.
  void on_grabbed_release(const xcb_button_release_event_t& b) {
    if (b.detail < 1 || b.detail > 3) return;
    ButtonEvent e;
    e.button = b.detail;
    e.press = false;
    e.x = b.root_x;
    e.y = b.root_y;
    e.time = b.time;
    e.injected = raw_press_[b.detail].valid && raw_press_[b.detail].injected;
    report_release(e);
  }

  // Each release comes one way only: as a core event while our grab is
  // active, as a raw event otherwise.
  void report_release(const ButtonEvent& e) {
    if (!quit_.load() && deps_.button) (void)deps_.button(e, *tree_);
  }

  void on_generic(const xcb_ge_generic_event_t& g) {
    if (xi_opcode_ == 0 || g.extension != xi_opcode_) return;
    if (g.event_type == XCB_INPUT_HIERARCHY) {
      xtest_.clear();
      return;
    }
    if (g.event_type != XCB_INPUT_RAW_BUTTON_PRESS && g.event_type != XCB_INPUT_RAW_BUTTON_RELEASE) return;
    const auto& r = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(g);
    if (r.detail < 1 || r.detail > 3) return;
    auto button = static_cast<std::uint8_t>(r.detail);
    bool press = g.event_type == XCB_INPUT_RAW_BUTTON_PRESS;
    bool injected = is_xtest(r.sourceid);
    if (press && (held_ & (1u << button))) {
      // Our grab normally reports this press itself, frozen; remember its
      // source. While another client holds the pointer (an open menu) the
      // grab does not start and no core press follows: then this raw press
      // is all there is, reported as watched (drain_events).
      raw_press_[button] = {true, r.time, injected};
      pending_ = button;
      return;
    }
    report_watched(button, press, r.time, injected);
  }

  void report_pending_as_watched() {
    std::uint8_t button = *pending_;
    pending_.reset();
    report_watched(button, true, raw_press_[button].time, raw_press_[button].injected);
  }

  // A press or release seen only as a raw event: the point from the pointer
  // question, the answer ignored.
  void report_watched(std::uint8_t button, bool press, std::uint32_t time, bool injected) {
    ButtonEvent e;
    e.button = button;
    e.press = press;
    e.time = time;
    e.injected = injected;
    Freed p(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (p) {
      e.x = p->root_x;
      e.y = p->root_y;
    }
    if (press) {
      if (!quit_.load() && deps_.button) (void)deps_.button(e, *tree_);
    } else {
      report_release(e);
    }
  }

  // Takes and drops the grabs of buttons 1 to 3 that the wishes changed.
  void apply_grabs(Display* dpy) {
    std::uint32_t wish = wish_.load();
    if (wish == applied_) return;
    for (std::uint8_t b = 1; b <= 3; ++b) {
      std::uint32_t bit = 1u << b;
      if ((wish & bit) == (applied_ & bit)) continue;
      bool held = false;
      if (wish & bit) {
        std::string why = grab_checked(dpy, b);
        held = why.empty();
        if (!held) log_line("ctx", "抓不到第 " + std::to_string(b) + " 键（别的程序抓着）：" + why);
      } else if (held_ & bit) {
        xcb_ungrab_button(c_, b, root_, XCB_MOD_MASK_ANY);
        xcb_flush(c_);
      }
      held_ = held ? (held_ | bit) : (held_ & ~bit);
      if (deps_.grab) deps_.grab(b, held);
    }
    applied_ = wish;
  }

  // A checked grab: the X error's text when the server refused (BadAccess:
  // another client holds such a grab).
  std::string grab_checked(Display* dpy, std::uint8_t button) {
    auto cookie = xcb_grab_button_checked(c_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                          XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, button,
                                          XCB_MOD_MASK_ANY);
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    if (!e) return {};
    int code = e->error_code;
    std::free(e);
    char text[256] = {};
    XGetErrorText(dpy, code, text, sizeof text);
    return text[0] ? std::string(text) : "X error " + std::to_string(code);
  }

  // Grabs buttons 4 and 5; the X error's text when the server refused,
  // with nothing left grabbed.
  std::string grab_wheel(Display* dpy) {
    std::string why;
    for (std::uint8_t button : {4, 5}) {
      why = grab_checked(dpy, button);
      if (!why.empty()) break;
    }
    if (why.empty()) return {};
    for (std::uint8_t button : {4, 5}) xcb_ungrab_button(c_, button, root_, XCB_MOD_MASK_ANY);
    xcb_flush(c_);
    return why;
  }

  void track_active() {
    xcb_window_t w = XCB_NONE;
    Freed r(xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, net_active_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (r && r->format == 32 && xcb_get_property_value_length(r.p) >= 4)
      w = *static_cast<xcb_window_t*>(xcb_get_property_value(r.p));
    std::uint32_t none = XCB_EVENT_MASK_NO_EVENT, structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (active_ != XCB_NONE && active_ != w) xcb_change_window_attributes(c_, active_, XCB_CW_EVENT_MASK, &none);
    active_ = w;
    if (w != XCB_NONE) xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &structure);
    report_active();
  }

  void report_active() {
    if (!deps_.active) return;
    if (active_ == XCB_NONE) {
      deps_.active(false, false, tavix::Rect{});
      return;
    }
    Freed g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, active_), nullptr));
    Freed t(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, active_, root_, 0, 0), nullptr));
    if (!g || !t) {
      deps_.active(false, false, tavix::Rect{});
      return;
    }
    WindowKind k = tree_->kind(active_);
    int x = t->dst_x, y = t->dst_y;
    deps_.active(true, k.desktop || k.dock, tavix::Rect{x, y, x + g->width, y + g->height});
  }

  struct RawSeen {
    bool valid = false;
    std::uint32_t time = 0;
    bool injected = false;
  };

  PointerHookDeps deps_;
  bool started_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<std::uint32_t> wish_{0};
  int wake_ = -1;
  // The hook thread's own.
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  X11WindowTree* tree_ = nullptr;
  std::uint8_t xi_opcode_ = 0;
  std::uint32_t applied_ = 0, held_ = 0;
  std::array<RawSeen, 4> raw_press_{};
  // The button of a raw press (in raw_press_) whose core twin has not come.
  std::optional<std::uint8_t> pending_;
  std::map<std::uint16_t, bool> xtest_;
  xcb_window_t active_ = XCB_NONE;
  xcb_atom_t net_active_ = 0;
  LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace

std::unique_ptr<PointerHook> make_x11_pointer_hook() { return std::make_unique<X11PointerHook>(); }

}  // namespace tavix::platform::gtk

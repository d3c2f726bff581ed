// The pointer hook's X layer against a real X server (tests/e2e/pointer_hook_x11.sh
// runs it under Xvfb): the button grab taken, refused and dropped; presses
// through the grab answered and reported once; releases and ungrabbed
// presses from the raw events; XTest clicks marked injected; the window
// facts of a managed-looking window.
// Ours first: Xlib defines Status as a macro.
#include "platform/gtk/pointer_hook_x11.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavix::platform {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ButtonEvent> events;
  std::vector<std::pair<std::uint8_t, bool>> grabs;
  bool swallow = true;

  template <typename Pred>
  bool wait(Pred p) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return p(); });
  }
};

struct Hook {
  Seen seen;
  std::unique_ptr<PointerHook> hook = gtk::make_x11_pointer_hook();
  Hook() {
    PointerHookDeps d;
    d.wheel = [](std::int32_t, std::int32_t, std::uint32_t, std::int32_t) { return false; };
    d.button = [this](const ButtonEvent& e, WindowTree&) {
      std::lock_guard lk(seen.mu);
      seen.events.push_back(e);
      seen.cv.notify_all();
      return seen.swallow;
    };
    d.grab = [this](std::uint8_t b, bool held) {
      std::lock_guard lk(seen.mu);
      seen.grabs.emplace_back(b, held);
      seen.cv.notify_all();
    };
    hook->start(std::move(d));
  }
  ~Hook() { hook->stop(); }
  bool grab(std::uint8_t b, bool on) {
    size_t before;
    {
      std::lock_guard lk(seen.mu);
      before = seen.grabs.size();
    }
    hook->set_button_grab(b, on);
    bool ok = seen.wait([&] { return seen.grabs.size() > before; });
    std::lock_guard lk(seen.mu);
    return ok && seen.grabs.back().first == b && seen.grabs.back().second;
  }
  size_t count() {
    std::lock_guard lk(seen.mu);
    return seen.events.size();
  }
};

struct Client {
  Display* d = XOpenDisplay(nullptr);
  ~Client() { XCloseDisplay(d); }
  void click(unsigned button, bool press) {
    XTestFakeButtonEvent(d, button, press ? True : False, CurrentTime);
    XSync(d, False);
  }
};

// The hook's own thread reaches its loop: a first grab round trip proves it.
TEST(PointerHookX11, GrabbedPressIsAnsweredAndReportedOnceWithItsRelease) {
  Hook h;
  ASSERT_TRUE(h.grab(2, true));
  Client c;
  XTestFakeMotionEvent(c.d, 0, 300, 200, CurrentTime);
  c.click(2, true);
  c.click(2, false);
  bool two = h.seen.wait([&] { return h.seen.events.size() >= 2; });
  std::this_thread::sleep_for(200ms);  // a duplicate would have come by now
  std::lock_guard lk(h.seen.mu);
  ASSERT_TRUE(two);
  ASSERT_EQ(h.seen.events.size(), 2u);
  const ButtonEvent& p = h.seen.events[0];
  EXPECT_TRUE(p.press);
  EXPECT_TRUE(p.grabbed);
  EXPECT_TRUE(p.injected) << "an XTest click comes from the XTEST pointer";
  EXPECT_EQ(p.button, 2);
  EXPECT_EQ(p.x, 300);
  EXPECT_EQ(p.y, 200);
  const ButtonEvent& r = h.seen.events[1];
  EXPECT_FALSE(r.press);
  EXPECT_EQ(r.button, 2);
  EXPECT_TRUE(r.injected);
}

// A window of the test's own under (300, 200), kept out of the window
// manager's hands, taking the presses handed on to it: a press replayed onto
// the bare root would reach the window manager, whose root menu then holds
// the pointer.
struct Target {
  Client& c;
  Window w;
  explicit Target(Client& client) : c(client) {
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask;
    w = XCreateWindow(c.d, DefaultRootWindow(c.d), 200, 100, 300, 200, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(c.d, w);
    XSync(c.d, False);
    XTestFakeMotionEvent(c.d, 0, 300, 200, CurrentTime);
    XSync(c.d, False);
  }
  ~Target() { XDestroyWindow(c.d, w); }
  // The presses the window had, waited for up to 5 s until there are n.
  int presses(int n) {
    int got = 0;
    for (int i = 0; i < 250 && got < n; ++i) {
      XEvent ev;
      while (XCheckTypedWindowEvent(c.d, w, ButtonPress, &ev)) ++got;
      if (got < n) std::this_thread::sleep_for(20ms);
    }
    return got;
  }
};

// A press handed on: the grab ends with it, the window under the pointer
// has it, and the release is watched.
TEST(PointerHookX11, AReplayedPressKeepsItsRelease) {
  Hook h;
  h.seen.swallow = false;
  ASSERT_TRUE(h.grab(2, true));
  Client c;
  Target t(c);
  c.click(2, true);
  c.click(2, false);
  // The next click once this one is through, as a hand clicks: a press
  // sent while the server still replays the first one was seen to reach
  // neither the window nor our grab (only its raw event came, which is then
  // reported as watched, as in the test below).
  ASSERT_TRUE(h.seen.wait([&] { return h.seen.events.size() >= 2; }));
  c.click(2, true);
  c.click(2, false);
  bool four = h.seen.wait([&] { return h.seen.events.size() >= 4; });
  std::this_thread::sleep_for(200ms);
  std::lock_guard lk(h.seen.mu);
  ASSERT_TRUE(four);
  ASSERT_EQ(h.seen.events.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h.seen.events[i].press, i % 2 == 0) << i;
  EXPECT_TRUE(h.seen.events[0].grabbed);
  EXPECT_TRUE(h.seen.events[2].grabbed) << "the grab stays for the next press";
  EXPECT_EQ(t.presses(2), 2) << "both presses reach the window";
}

// While another client holds the pointer (an open menu does), a press of a
// grabbed button does not start our grab: the server sends it only as a raw
// event, and it is reported once, as watched, before its release.
TEST(PointerHookX11, APressWhileAnotherClientHoldsThePointerIsWatched) {
  Hook h;
  ASSERT_TRUE(h.grab(2, true));
  Client other;
  ASSERT_EQ(XGrabPointer(other.d, DefaultRootWindow(other.d), False, ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
            GrabSuccess);
  XSync(other.d, False);
  Client c;
  c.click(2, true);
  c.click(2, false);
  bool two = h.seen.wait([&] { return h.seen.events.size() >= 2; });
  std::this_thread::sleep_for(200ms);  // a duplicate would have come by now
  std::lock_guard lk(h.seen.mu);
  ASSERT_TRUE(two) << h.seen.events.size() << " events";
  ASSERT_EQ(h.seen.events.size(), 2u);
  EXPECT_TRUE(h.seen.events[0].press);
  EXPECT_FALSE(h.seen.events[0].grabbed) << "not ours to decide: the other client has it";
  EXPECT_TRUE(h.seen.events[0].injected);
  EXPECT_EQ(h.seen.events[0].button, 2);
  EXPECT_FALSE(h.seen.events[1].press);
}

TEST(PointerHookX11, WithoutTheGrabPressesAreOnlyWatched) {
  Hook h;
  ASSERT_TRUE(h.grab(2, true));
  h.hook->set_button_grab(2, false);
  ASSERT_TRUE(h.seen.wait([&] { return h.seen.grabs.size() == 2; }));
  EXPECT_FALSE(h.seen.grabs.back().second);
  Client c;
  c.click(1, true);
  c.click(1, false);
  c.click(2, true);
  c.click(2, false);
  ASSERT_TRUE(h.seen.wait([&] { return h.seen.events.size() >= 4; }));
  std::lock_guard lk(h.seen.mu);
  for (const auto& e : h.seen.events) EXPECT_FALSE(e.grabbed);
  EXPECT_EQ(h.seen.events[0].button, 1);
  EXPECT_TRUE(h.seen.events[0].press);
  EXPECT_FALSE(h.seen.events[1].press);
}

TEST(PointerHookX11, AGrabAnotherClientHoldsIsRefused) {
  Client other;
  XGrabButton(other.d, 2, AnyModifier, DefaultRootWindow(other.d), False, ButtonPressMask, GrabModeAsync,
              GrabModeAsync, None, None);
  XSync(other.d, False);
  Hook h;
  EXPECT_FALSE(h.grab(2, true));
  std::lock_guard lk(h.seen.mu);
  ASSERT_EQ(h.seen.grabs.size(), 1u);
  EXPECT_EQ(h.seen.grabs[0], std::make_pair(std::uint8_t{2}, false));
}

TEST(PointerHookX11, WindowFactsOfAClientWindow) {
  Client c;
  Window root = DefaultRootWindow(c.d);
  Window w = XCreateSimpleWindow(c.d, root, 50, 60, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("ProbeClass")};
  XSetClassHint(c.d, w, &hint);
  long state[2] = {1, 0};
  Atom wm_state = XInternAtom(c.d, "WM_STATE", False);
  XChangeProperty(c.d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  XMapRaised(c.d, w);
  XSync(c.d, False);
  Hook h;
  auto tree = h.hook->open_window_tree();
  ASSERT_TRUE(tree);
  // No _NET_WM_PID: the X server names the client's process (ours).
  auto self = static_cast<std::uint32_t>(::getpid());
  std::optional<WindowHit> hit;
  for (int i = 0; i < 100 && !hit; ++i) {
    hit = window_under_cursor(*tree, 100, 100, self);
    if (!hit) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->root, static_cast<XWindowId>(w));
  EXPECT_EQ(hit->class_name, "ProbeClass");
  EXPECT_EQ(hit->pid, self);
  EXPECT_EQ(hit->exe, process_exe_name(self).value_or("?"));
  EXPECT_FALSE(window_under_cursor(*tree, 1000, 700, self)) << "the root window is no hit";
}

// An answer given early reaches the server at once: the window under the
// pointer has the press while the callback is still busy, and the
// callback's own later answer (here "swallow") changes nothing.
TEST(PointerHookX11, AnEarlyAnswerFreesThePointerBeforeTheCallbackEnds) {
  Client c;
  Window w = XCreateSimpleWindow(c.d, DefaultRootWindow(c.d), 0, 0, 400, 300, 0, 0, 0);
  XSetWindowAttributes a;
  a.override_redirect = True;
  XChangeWindowAttributes(c.d, w, CWOverrideRedirect, &a);
  XMapRaised(c.d, w);
  XSync(c.d, False);
  Client watcher;  // the window's one reader of presses, on a connection of its own
  XSelectInput(watcher.d, w, ButtonPressMask | ButtonReleaseMask);
  XSync(watcher.d, False);

  std::mutex mu;
  std::condition_variable cv;
  bool window_saw_press = false, saw_in_time = false, callback_done = false;
  PointerHookDeps d;
  d.wheel = [](std::int32_t, std::int32_t, std::uint32_t, std::int32_t) { return false; };
  std::atomic<int> grabs{0};
  d.grab = [&](std::uint8_t, bool held) {
    if (held) grabs.fetch_add(1);
  };
  d.button = [&](const ButtonEvent& e, WindowTree&) {
    if (!e.press || !e.grabbed) return false;
    EXPECT_TRUE(e.answer) << "a grabbed press can be answered early";
    if (e.answer) e.answer(false);
    std::unique_lock lk(mu);
    saw_in_time = cv.wait_for(lk, 5s, [&] { return window_saw_press; });
    callback_done = true;
    return true;
  };
  auto hook = gtk::make_x11_pointer_hook();
  hook->start(std::move(d));
  hook->set_button_grab(2, true);
  for (int i = 0; i < 250 && grabs.load() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(grabs.load(), 1);

  XTestFakeMotionEvent(c.d, 0, 100, 100, CurrentTime);
  c.click(2, true);
  c.click(2, false);
  int presses = 0, releases = 0;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline && releases == 0) {
    while (XPending(watcher.d)) {
      XEvent ev;
      XNextEvent(watcher.d, &ev);
      if (ev.type == ButtonPress && ev.xbutton.button == 2) {
        presses++;
        std::lock_guard lk(mu);
        window_saw_press = true;
        cv.notify_all();
      }
      if (ev.type == ButtonRelease && ev.xbutton.button == 2) releases++;
    }
    std::this_thread::sleep_for(5ms);
  }
  hook->stop();
  std::lock_guard lk(mu);
  EXPECT_TRUE(saw_in_time) << "the press reached the window only after the callback";
  EXPECT_TRUE(callback_done);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1) << "the release follows the handed-on press";
}

}  // namespace
}  // namespace tavix::platform

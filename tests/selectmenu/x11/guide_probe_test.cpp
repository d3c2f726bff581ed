// The guide's X11 probe against a real X server: whatever it keeps between
// passes, every change another client makes (XTest keys and motion, a warp,
// the root's _NET_ACTIVE_WINDOW) reaches its answers, and a probe that was
// idle answers its first pass from the server.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/gtk/select_guide_x11.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>  // after the program's headers: Xlib defines Status
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using tavix::platform::GuideProbe;

class GuideProbeX11 : public tavix::testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("DISPLAY", display_.c_str(), 1);
    probes_ = tavix::platform::gtk::make_x11_guide_probes();
    probe_ = probes_->open();
    ASSERT_TRUE(probe_);
    other_ = XOpenDisplay(display_.c_str());
    ASSERT_TRUE(other_);
    root_ = DefaultRootWindow(other_);
  }
  void TearDown() override {
    probe_.reset();
    if (other_) XCloseDisplay(other_);
    XvfbTest::TearDown();
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, sym), down, CurrentTime);
    XSync(other_, False);
  }
  void active(Window w) {
    Atom a = XInternAtom(other_, "_NET_ACTIVE_WINDOW", False);
    XChangeProperty(other_, root_, a, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
    XSync(other_, False);
  }
  Window window_of(unsigned long pid) {
    Window w = XCreateSimpleWindow(other_, root_, 0, 0, 10, 10, 0, 0, 0);
    Atom a = XInternAtom(other_, "_NET_WM_PID", False);
    XChangeProperty(other_, w, a, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(other_, False);
    return w;
  }
  // Passes, 20 ms apart as the guide's, until `seen` holds (at most 2 s): a
  // change reaches the probe as soon as its event arrives.
  bool passes_until(const std::function<bool()>& seen) {
    for (int i = 0; i < 100; ++i) {
      (void)probe_->keys();
      if (seen()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  using Xy = std::optional<std::pair<std::int32_t, std::int32_t>>;

  std::unique_ptr<tavix::platform::GuideProbes> probes_;
  std::unique_ptr<GuideProbe> probe_;
  Display* other_ = nullptr;
  Window root_ = 0;
};

TEST_F(GuideProbeX11, KeysFollowAltAndEscape) {
  EXPECT_FALSE(probe_->keys().alt);
  struct Row {
    KeySym sym;
    bool down;
    bool alt, esc;
  } rows[] = {{XK_Alt_L, true, true, false},   {XK_Escape, true, true, true}, {XK_Alt_L, false, false, true},
              {XK_Escape, false, false, false}, {XK_Alt_R, true, true, false}, {XK_Alt_R, false, false, false}};
  for (const auto& r : rows) {
    key(r.sym, r.down);
    GuideProbe::Keys k;
    EXPECT_TRUE(passes_until([&] {
      k = probe_->keys();
      return k.alt == r.alt && k.esc == r.esc;
    })) << XKeysymToString(r.sym) << (r.down ? " down" : " up");
    // and it stays so on later passes
    k = probe_->keys();
    EXPECT_EQ(k.alt, r.alt);
    EXPECT_EQ(k.esc, r.esc);
  }
}

TEST_F(GuideProbeX11, PointerFollowsMotionAndWarps) {
  (void)probe_->keys();
  XTestFakeMotionEvent(other_, 0, 120, 340, CurrentTime);
  XSync(other_, False);
  EXPECT_TRUE(passes_until([&] { return probe_->pointer() == Xy({120, 340}); }));
  EXPECT_EQ(probe_->pointer(), Xy({120, 340}));
  // A warp sends no raw motion; it is seen all the same.
  XWarpPointer(other_, None, root_, 0, 0, 0, 0, 500, 60);
  XSync(other_, False);
  EXPECT_TRUE(passes_until([&] { return probe_->pointer() == Xy({500, 60}); }));
}

TEST_F(GuideProbeX11, ForegroundFollowsTheRootProperty) {
  (void)probe_->keys();
  EXPECT_EQ(probe_->active_pid(), 0u);  // no active window yet
  Window a = window_of(4242), b = window_of(777);
  active(a);
  EXPECT_TRUE(passes_until([&] { return probe_->active_pid() == 4242u; }));
  active(b);
  EXPECT_TRUE(passes_until([&] { return probe_->active_pid() == 777u; }));
  active(None);
  EXPECT_TRUE(passes_until([&] { return probe_->active_pid() == 0u; }));
}

TEST_F(GuideProbeX11, FirstPassAfterIdleAsksTheServer) {
  Window a = window_of(31);
  (void)probe_->keys();
  EXPECT_EQ(probe_->active_pid(), 0u);
  probe_->idle();
  // Changes while no stack is shown: the next stack's first pass knows them
  // without waiting for any event.
  key(XK_Alt_L, true);
  XTestFakeMotionEvent(other_, 0, 77, 88, CurrentTime);
  active(a);
  XSync(other_, False);
  EXPECT_TRUE(probe_->keys().alt);
  EXPECT_EQ(probe_->pointer(), Xy({77, 88}));
  EXPECT_EQ(probe_->active_pid(), 31u);
  key(XK_Alt_L, false);
  probe_->idle();
  EXPECT_FALSE(probe_->keys().alt);
}

TEST_F(GuideProbeX11, WaitEndsOnAnEventOrTheWake) {
  // An idle probe follows nothing, so it cannot say when to wake.
  EXPECT_FALSE(probe_->wait_change(-1, 10ms));
  (void)probe_->keys();
  auto waited = [&](int wake_fd) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe_->wait_change(wake_fd, 20s));
    return std::chrono::steady_clock::now() - t0;
  };
  // The event is on its way before the wait begins; the wait must see it
  // whether it is still on the socket or was read with an answer.
  key(XK_Alt_L, true);
  EXPECT_LT(waited(-1), 10s);
  EXPECT_TRUE(probe_->keys().alt);
  key(XK_Alt_L, false);
  (void)probe_->active_info();  // an answer, read after the release came, takes it off the socket
  EXPECT_LT(waited(-1), 10s);
  EXPECT_FALSE(probe_->keys().alt);
  int wake = eventfd(1, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  EXPECT_LT(waited(wake), 10s);
  close(wake);
  probe_->idle();
  EXPECT_FALSE(probe_->wait_change(-1, 10ms));
}

}  // namespace

// The PRIMARY reader against a real X server: an Xvfb of the test's own
// (the server picks a free display number), xclip owning PRIMARY.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/primary_x11.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>  // after the program's headers: it defines Status

namespace {

using namespace std::chrono_literals;

class PrimaryX11 : public tavix::testing::XvfbTest {
 protected:
  // xclip takes PRIMARY with `text` and serves it until it is killed.
  void own_primary(const std::string& text) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child keeps only the end it is given
    pid_t pid = tavix::testing::spawn({"xclip", "-selection", "primary", "-quiet"}, display_, fds[0]);
    ASSERT_NE(pid, 0);
    close(fds[0]);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    children_.push_back(pid);
  }
};

TEST_F(PrimaryX11, OwnerTimeAndTextReadBack) {
  auto reader = tavix::platform::gtk::open_primary_reader(display_.c_str());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->owner());  // nobody owns PRIMARY yet
  EXPECT_FALSE(reader->text(200ms));

  // The server's time before xclip takes the selection.
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_TRUE(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  Atom a = XInternAtom(d, "STAMP", False);
  XChangeProperty(d, w, a, a, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("x"), 1);
  XEvent ev;
  do XNextEvent(d, &ev); while (ev.type != PropertyNotify);
  std::uint32_t before = static_cast<std::uint32_t>(ev.xproperty.time);
  XCloseDisplay(d);

  own_primary("héllo wörld");
  std::optional<tavix::platform::ClipboardPort::PrimaryOwner> o;
  for (int i = 0; i < 200 && !o; ++i) {  // until xclip has taken it
    o = reader->owner();
    if (!o) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(o);
  EXPECT_NE(o->window, 0u);
  EXPECT_NE(o->time, 0u);
  EXPECT_GE(static_cast<std::int32_t>(o->time - before), 0);
  EXPECT_EQ(reader->text(900ms), "héllo wörld");

  // A reader opened after the change knows the owner but not when it took it.
  auto late = tavix::platform::gtk::open_primary_reader(display_.c_str());
  ASSERT_TRUE(late);
  auto lo = late->owner();
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->window, o->window);
  EXPECT_EQ(lo->time, 0u);
}

}  // namespace

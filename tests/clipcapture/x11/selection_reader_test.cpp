// The CLIPBOARD reader of the capture against a real X server: an Xvfb of
// the test's own (the server picks a free display number), xclip owning
// the selection as another program does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/selection_x11.h"
#include "support/xvfb.h"

#include <X11/Xlib.h>  // after the program's headers: it defines Status

namespace {

using namespace std::chrono_literals;
using tavix::platform::gtk::open_selection_reader;

class SelectionX11 : public tavix::testing::XvfbTest {
 protected:
  // xclip takes CLIPBOARD with `bytes` as `target` (its default text
  // target when empty) and serves it until it is killed.
  void own_clipboard(const std::string& bytes, const std::string& target = "") {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the child keeps only the end it is given
    std::vector<std::string> args{"xclip", "-selection", "clipboard", "-quiet"};
    if (!target.empty()) args.insert(args.end(), {"-t", target});
    pid_t pid = tavix::testing::spawn(args, display_, fds[0]);
    close(fds[0]);
    if (!pid) {
      close(fds[1]);
      GTEST_SKIP() << "no xclip";
    }
    children_.push_back(pid);
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  }

  // The owner's targets once xclip has taken the selection.
  std::vector<std::string> targets_when_owned(tavix::platform::gtk::SelectionReader& r) {
    for (int i = 0; i < 500; ++i) {
      auto t = r.targets(900ms);
      if (t && !t->empty()) return *t;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST_F(SelectionX11, NobodyOwningGivesNoTargetsAndNoBytes) {
  auto r = open_selection_reader("CLIPBOARD", display_.c_str());
  ASSERT_TRUE(r);
  auto t = r->targets(900ms);
  ASSERT_TRUE(t) << "the server answers for a selection nobody owns";
  EXPECT_TRUE(t->empty());
  EXPECT_FALSE(r->data("UTF8_STRING", 900ms));
}

TEST_F(SelectionX11, ATextIsReadAsItsOwnerServesIt) {
  auto r = open_selection_reader("CLIPBOARD", display_.c_str());
  ASSERT_TRUE(r);
  std::string text = "héllo wörld ";
  while (text.size() < 1024) text += "abc ";
  own_clipboard(text);
  auto t = targets_when_owned(*r);
  EXPECT_TRUE(has(t, "UTF8_STRING"));
  EXPECT_TRUE(has(t, "TARGETS"));
  EXPECT_EQ(r->data("UTF8_STRING", 900ms), text);
  EXPECT_EQ(r->data("UTF8_STRING", 900ms), text) << "read again";
}

// xclip sends anything above a megabyte in pieces (INCR); bytes of every
// value, NUL included, come back whole and in order.
TEST_F(SelectionX11, ALargeAnswerInPiecesComesBackWhole) {
  auto r = open_selection_reader("CLIPBOARD", display_.c_str());
  ASSERT_TRUE(r);
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  own_clipboard(bytes, "image/png");
  auto t = targets_when_owned(*r);
  ASSERT_TRUE(has(t, "image/png"));
  auto got = r->data("image/png", 5000ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), bytes.size());
  EXPECT_TRUE(*got == bytes);
  // The reader is ready for the next request after a transfer in pieces.
  EXPECT_TRUE(has(r->targets(900ms).value_or(std::vector<std::string>{}), "image/png"));
}

// An owner that never answers: the reader gives up at its wait, and its
// next request, once an owner answers, is not taken for the old one.
TEST_F(SelectionX11, AnOwnerThatNeverAnswersIsGivenUpOn) {
  auto r = open_selection_reader("CLIPBOARD", display_.c_str());
  ASSERT_TRUE(r);
  Display* d = XOpenDisplay(display_.c_str());
  ASSERT_TRUE(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
  XSync(d, False);  // owned; its requests are never read
  EXPECT_FALSE(r->targets(100ms));
  EXPECT_FALSE(r->data("UTF8_STRING", 100ms));
  XCloseDisplay(d);  // the selection goes with its owner's connection

  own_clipboard("after the silent owner");
  targets_when_owned(*r);
  EXPECT_EQ(r->data("UTF8_STRING", 900ms), "after the silent owner");
}

}  // namespace

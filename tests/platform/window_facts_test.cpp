#include "platform/window_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fake_pointer_hook.h"

namespace tavix::platform {
namespace {

const std::uint32_t kSelf = static_cast<std::uint32_t>(::getpid());

// A screen as a window manager leaves it: a desktop window at the bottom,
// a frame holding a client (WM_STATE on the client) with a child widget,
// another program's panel, and the program's own strip.
struct Screen {
  FakeWindowTree t;
  Screen() {
    t.add(10, {FakeWindowTree::kRoot, 0, 0, 1920, 1080, true, {true, false}, "Desktop", 4242, {}});
    t.add(20, {FakeWindowTree::kRoot, 100, 100, 800, 600, false, {}, "", {}, {}});            // frame
    t.add(21, {20, 100, 120, 800, 580, true, {}, "Thunar", kSelf, {}});                       // client
    t.add(22, {21, 110, 130, 200, 200, false, {}, "", {}, {}});                               // child widget
    t.add(30, {FakeWindowTree::kRoot, 0, 0, 1920, 30, true, {false, true}, "Panel", 4242, {}});
    t.add(40, {FakeWindowTree::kRoot, 0, 1040, 1920, 40, true, {false, true}, "Tavixdock", kSelf, {}});
    // A client with no _NET_WM_PID: the X server names its process.
    t.add(50, {FakeWindowTree::kRoot, 1200, 100, 300, 300, true, {}, "XTerm", {}, kSelf});
    // An unmanaged popup (no WM_STATE anywhere).
    t.add(60, {FakeWindowTree::kRoot, 1600, 500, 100, 100, false, {}, "Popup", kSelf, {}});
  }
};

TEST(WindowUnderCursor, FindsTheClientBelowTheFrameAndTheDeepestWindow) {
  Screen s;
  auto hit = window_under_cursor(s.t, 150, 150, kSelf);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->root, 21u);
  EXPECT_EQ(hit->hwnd, 22u);
  EXPECT_EQ(hit->class_name, "Thunar");
  EXPECT_EQ(hit->pid, kSelf);
  EXPECT_EQ(hit->exe, process_exe_name(kSelf).value_or("?"));
  // On the frame's title bar: the client is not under the point, the frame is
  // its own top level.
  auto bar = window_under_cursor(s.t, 150, 105, kSelf);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->root, 20u);
}

TEST(WindowUnderCursor, NoHitForRootDesktopAndOtherProgramsDocks) {
  Screen s;
  FakeWindowTree bare;
  EXPECT_FALSE(window_under_cursor(bare, 5, 5, kSelf));        // the root window
  EXPECT_FALSE(window_under_cursor(s.t, 1000, 800, kSelf));    // the desktop
  EXPECT_FALSE(window_under_cursor(s.t, 500, 10, kSelf));      // another program's panel
  auto strip = window_under_cursor(s.t, 500, 1060, kSelf);     // our own strip
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->root, 40u);
  EXPECT_EQ(strip->pid, kSelf);
}

TEST(WindowUnderCursor, WithoutNetWmPidTheServerNamesTheProcess) {
  Screen s;
  auto hit = window_under_cursor(s.t, 1300, 200, kSelf);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->pid, kSelf);
  EXPECT_FALSE(hit->exe.empty());
  auto popup = window_under_cursor(s.t, 1650, 550, kSelf);
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->root, 60u);
}

TEST(WindowUnderCursor, AnUnknownProcessLeavesTheNameEmpty) {
  FakeWindowTree t;
  t.add(5, {FakeWindowTree::kRoot, 0, 0, 100, 100, true, {}, "Remote", {}, {}});
  auto hit = window_under_cursor(t, 10, 10, kSelf);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->pid, 0u);
  EXPECT_EQ(hit->exe, "");
}

TEST(ExeName, LastComponentFullyLowerCased) {
  EXPECT_EQ(exe_name_of_path("/usr/bin/Thunar"), "thunar");
  EXPECT_EQ(exe_name_of_path("/opt/ÄPFEL/ÄPFEL"), "äpfel");
  EXPECT_EQ(exe_name_of_path("/usr/lib/firefox-esr/firefox-esr (deleted)"), "firefox-esr");
  EXPECT_FALSE(exe_name_of_path("/usr/bin/"));
  EXPECT_FALSE(process_exe_name(0));
  EXPECT_TRUE(process_exe_name(kSelf));
}

}  // namespace
}  // namespace tavix::platform

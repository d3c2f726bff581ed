#include "dock/messages.h"

#include <gtest/gtest.h>

namespace tavix::dock {
namespace {

constexpr MessageIds kIds{0xC123, 0xC0DE};

TEST(DockMessages, RoutingTable) {
  struct Row {
    std::uint32_t msg;
    std::uint64_t wparam;
    bool clip, registered;
    RouteAction action;
    bool pass_on;
  };
  const Row rows[] = {
      // The five panel hotkeys are ours and swallowed; 3361 is someone else's.
      {kMsgHotkey, 3356, false, true, RouteAction::HotkeyHandler, false},
      {kMsgHotkey, 3360, false, false, RouteAction::HotkeyHandler, false},
      {kMsgHotkey, 3355, false, true, RouteAction::None, true},
      {kMsgHotkey, 3361, false, true, RouteAction::None, true},
      // Clipboard updates are always answered, handled once the history runs.
      {kMsgClipboardUpdate, 0, true, true, RouteAction::ClipboardHandler, false},
      {kMsgClipboardUpdate, 0, false, true, RouteAction::None, false},
      {kMsgClipboardUpdate, 0, true, false, RouteAction::ClipboardHandler, false},
      // Before registration everything else goes on untouched.
      {0xC0DE, 0, false, false, RouteAction::None, true},
      {0xC123, 1, false, false, RouteAction::None, true},
      {kMsgDisplayChange, 0, false, false, RouteAction::None, true},
      // Shell restart: re-register, and the window still sees it.
      {0xC0DE, 0, false, true, RouteAction::Reregister, true},
      // Bar notices are swallowed.
      {0xC123, 1, false, true, RouteAction::Replace, false},
      {0xC123, 2, false, true, RouteAction::WakeFullscreen, false},
      {0xC123, 0, false, true, RouteAction::None, false},
      {0xC123, 3, false, true, RouteAction::None, false},
      {0xC123, 99, false, true, RouteAction::None, false},
      {kMsgDisplayChange, 0, false, true, RouteAction::ReplaceThenDisplay, true},
      {kMsgDpiChanged, 0, false, true, RouteAction::Replace, true},
      {kMsgNcDestroy, 0, false, true, RouteAction::RemoveBar, true},
      {0x0001, 0, true, true, RouteAction::None, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.msg << " " << std::dec << r.wparam << " clip=" << r.clip
                                    << " registered=" << r.registered);
    Route got = route_dock_event(translate_window_message(r.msg, r.wparam, kIds), r.clip, r.registered);
    EXPECT_EQ(got.action, r.action);
    EXPECT_EQ(got.pass_on, r.pass_on);
  }
}

TEST(DockMessages, UnregisteredIdsNeverMatch) {
  // Registration that gave id 0 must not turn message 0 into a shell restart.
  MessageIds none{0, 0};
  EXPECT_EQ(translate_window_message(0, 0, none).kind, DockEventKind::Other);
  EXPECT_EQ(translate_window_message(kMsgHotkey, 3357, none), (DockEvent{DockEventKind::Hotkey, 3357}));
}

}  // namespace
}  // namespace tavix::dock

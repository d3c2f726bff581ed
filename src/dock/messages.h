// What the desktop tells the dock window, as the dock's own events, and the
// one table that decides what the dock does with each and whether the
// window's ordinary handling sees it as well.
//
// The platform layer turns its notifications into DockEvents (X11: root
// window property changes, monitor changes, the window's destruction).
// translate_window_message() maps the message numbers of the desktop shell
// that the routing table was first written against, so that the table can
// be checked row by row.
//
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavix::dock {

enum class DockEventKind : std::uint8_t {
  Hotkey,           // param: the hotkey id
  ClipboardUpdate,  // the clipboard changed
  ShellRestarted,   // the desktop lost every bar (window manager restarted)
  BarNotice,        // param: a BarNotice
  DisplayChanged,   // monitors added, removed or resized
  DpiChanged,       // the dock window's scale changed
  Destroyed,        // the dock window is being destroyed
  Other,
};

// The bar notifications, numbered as the shell numbers them.
enum class BarNotice : std::int64_t { StateChange = 0, PosChanged = 1, FullscreenApp = 2, WindowArrange = 3 };

struct DockEvent {
  DockEventKind kind = DockEventKind::Other;
  std::int64_t param = 0;
  friend bool operator==(const DockEvent&, const DockEvent&) = default;
};

// The first and last panel hotkey ids.
inline constexpr std::int64_t kFirstHotkeyId = 3356;
inline constexpr std::int64_t kLastHotkeyId = 3360;

// Message numbers of the shell's window messages.
inline constexpr std::uint32_t kMsgHotkey = 0x0312;
inline constexpr std::uint32_t kMsgClipboardUpdate = 0x031D;
inline constexpr std::uint32_t kMsgDisplayChange = 0x007E;
inline constexpr std::uint32_t kMsgDpiChanged = 0x02E0;
inline constexpr std::uint32_t kMsgNcDestroy = 0x0082;

// The two registered message ids (0 when registration gave none).
struct MessageIds {
  std::uint32_t bar_callback = 0;
  std::uint32_t taskbar_created = 0;
};

DockEvent translate_window_message(std::uint32_t msg, std::uint64_t wparam, const MessageIds& ids);

enum class RouteAction : std::uint8_t {
  None,
  HotkeyHandler,     // the hotkey feature's handler with the id
  ClipboardHandler,  // the clipboard history's change handler
  Reregister,        // register the bar again (retries on failure)
  Replace,           // place the bar again at the current edge
  WakeFullscreen,    // the full-screen watch looks now
  ReplaceThenDisplay,// place again, then bring site windows back on screen
  RemoveBar,         // give the band up, stop the clipboard listener
};

struct Route {
  RouteAction action = RouteAction::None;
  bool pass_on = true;  // false: answered 0, the window's own handling never sees it
  friend bool operator==(const Route&, const Route&) = default;
};

// clipboard_started: the clipboard history exists; registered: the bar
// context is filled (before it, only hotkeys and clipboard updates are handled).
Route route_dock_event(const DockEvent& e, bool clipboard_started, bool registered);

}  // namespace tavix::dock

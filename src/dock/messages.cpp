/*
 * Maps shell message numbers to dock events and decides, for a given event, which action to take
 * and whether the window's own handling sees it too. Both functions only compute a value; carrying
 * out the returned action is left to the caller.
 */
#include "dock/messages.h"

namespace tavix::dock {

DockEvent translate_window_message(std::uint32_t msg, std::uint64_t wparam, const MessageIds& ids) {
  auto param = static_cast<std::int64_t>(wparam);
  if (msg == kMsgHotkey) return {DockEventKind::Hotkey, param};
  if (msg == kMsgClipboardUpdate) return {DockEventKind::ClipboardUpdate, 0};
  // An id of 0 means registration gave none; without the check, message number 0 would match it.
  if (ids.taskbar_created != 0 && msg == ids.taskbar_created) return {DockEventKind::ShellRestarted, 0};
  if (ids.bar_callback != 0 && msg == ids.bar_callback) return {DockEventKind::BarNotice, param};
  if (msg == kMsgDisplayChange) return {DockEventKind::DisplayChanged, 0};
  if (msg == kMsgDpiChanged) return {DockEventKind::DpiChanged, 0};
  if (msg == kMsgNcDestroy) return {DockEventKind::Destroyed, 0};
  return {DockEventKind::Other, 0};
}

Route route_dock_event(const DockEvent& e, bool clipboard_started, bool registered) {
  switch (e.kind) {
    case DockEventKind::Hotkey:
      if (e.param >= kFirstHotkeyId && e.param <= kLastHotkeyId) return {RouteAction::HotkeyHandler, false};
      return {RouteAction::None, true};  // someone else's hotkey
    case DockEventKind::ClipboardUpdate:
      // Kept from the window's own handling even when no history exists yet.
      return {clipboard_started ? RouteAction::ClipboardHandler : RouteAction::None, false};
    default:
      break;
  }
  // Hotkeys and clipboard updates are settled above because they do not depend on the bar; the
  // rows below do, so before registration they are passed on untouched.
  if (!registered) return {RouteAction::None, true};
  switch (e.kind) {
    case DockEventKind::ShellRestarted: return {RouteAction::Reregister, true};
    case DockEventKind::BarNotice:
      switch (static_cast<BarNotice>(e.param)) {
        case BarNotice::PosChanged: return {RouteAction::Replace, false};
        case BarNotice::FullscreenApp: return {RouteAction::WakeFullscreen, false};
        default: return {RouteAction::None, false};
      }
    case DockEventKind::DisplayChanged: return {RouteAction::ReplaceThenDisplay, true};
    case DockEventKind::DpiChanged: return {RouteAction::Replace, true};
    case DockEventKind::Destroyed: return {RouteAction::RemoveBar, true};
    default: return {RouteAction::None, true};
  }
}

}  // namespace tavix::dock

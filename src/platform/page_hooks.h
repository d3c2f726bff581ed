// The fixed pushes into pages: which windows each kind of news reaches, in
// which order, and through which page hook; the dock's refresh script; the
// one-window scripts of the search, dock and vault pages; and the dismissal
// of a popup window that only started a download.
//
// A push names its kind, never its windows or its hook, so every sender of
// one kind reaches the same pages the same way. Payloads are JSON texts that
// the sender builds (with the json writer) on its own thread; they are put
// between the hook's parentheses unchanged.
//
// Threads: everything here is safe from any thread. The window work happens
// later on the main thread (platform/page_push.h): a window that does not
// exist by then is skipped, a failed evaluation is dropped, and a push made
// after the event loop has ended is dropped. Nothing waits for the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace tavix::platform {

enum class HookPush : std::uint8_t {
  NowPlaying,
  Phones,
  UpdateState,
  HotkeyCaptured,
  HotkeyStatus,
  Market,
  RunStates,
  ClipRows,
  DownloadBadge,
  DownloadRows,
};

struct HookRoute {
  HookPush push;
  std::array<std::string_view, 2> windows;  // in the order they are told; "" ends the list
  std::string_view hook;
};

inline constexpr std::array<HookRoute, 10> kHookRoutes = {{
    {HookPush::NowPlaying, {"dock", "media"}, "__now"},
    {HookPush::Phones, {"dock", "settings"}, "__phones"},
    {HookPush::UpdateState, {"dock", "settings"}, "__update"},
    {HookPush::HotkeyCaptured, {"settings", ""}, "__hotkeyCaptured"},
    {HookPush::HotkeyStatus, {"settings", ""}, "__hotkey"},
    {HookPush::Market, {"settings", ""}, "__market"},
    {HookPush::RunStates, {"dock", ""}, "__states"},
    {HookPush::ClipRows, {"clipboard", ""}, "__clip"},
    {HookPush::DownloadBadge, {"dock", ""}, "__dlBadge"},
    {HookPush::DownloadRows, {"downloads", ""}, "__dl"},
}};

const HookRoute& hook_route(HookPush push);

// The route's hook with the payload, in each of its windows.
void push_page_hook(Shell* shell, HookPush push, std::string payload_json);

// The dock's download badge: the bare JSON literal true or false.
void push_download_badge(Shell* shell, bool any_active);

// What the dock page runs after the item list changed: redraw, then let its
// sync client send the change.
inline constexpr std::string_view kDockRefreshScript =
    "window.__dockRefresh && window.__dockRefresh();window.__syncLocalChange && window.__syncLocalChange()";
void push_dock_refresh(Shell* shell);

// A whole script, built by the sender, for one of the three pages that take
// one (icon updates, sync requests, vault news).
enum class ScriptWindow : std::uint8_t { Search, Dock, Vault };
void eval_in_window(Shell* shell, ScriptWindow window, std::string script);

// A popup window opened for a new-window request that turned out to be a
// download: unless it has shown a document, it is hidden while the download
// runs (close = false) and closed when it ends or its save dialog is
// cancelled (close = true), and a "[popup] …" line says so. A window already
// gone by then is left alone.
void dismiss_blank_popup(Shell* shell, std::string label, bool shown_document, std::string_view url, bool close);

}  // namespace tavix::platform

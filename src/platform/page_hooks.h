// The fixed pushes into pages: which windows each kind of news reaches, in
// which order, and what the page runs; the dock's refresh script; the
// one-window scripts of the search, dock and vault pages; and the dismissal
// of a popup window that only started a download.
//
// A push names its kind, never its hook, so every sender of one kind reaches
// the same pages the same way. A route reaches the windows it lists, every
// window of the program, or the one window its sender names (a panel's
// label, the window that called a command). Payloads are JSON texts that the
// sender builds (with the json writer) on its own thread; they are put
// between the hook's parentheses unchanged. A few routes take a whole script
// the sender built instead (the language switch, the context menu's copy,
// the end-to-end tests' script).
//
// Threads: push_page_hook() is safe from any thread. Its window work happens
// later on the main thread (platform/page_push.h): a window that does not
// exist by then is skipped, a failed evaluation is dropped, and a push made
// after the event loop has ended is dropped. Nothing waits for the main
// thread. push_page_hook_now() is for the main thread: it evaluates at once,
// in order with the caller's own window calls (a show, then __onShow; the
// __onHide before the hide).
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
  PageShown,     // a panel or the dock menu has been shown
  PageHidden,    // a panel or the dock menu is about to be hidden
  SettingsView,  // the open settings window turns to a view
  PageReload,    // a page window starts over for a new subject
  Language,      // the UI language changed
  CopyText,      // the context menu's copy, in the window that asked
  TestScript,    // the end-to-end tests' script, in the window they name
  NotebookPicture,  // a picture pasted into the notebook: its Base64 bytes and extension
  SelectGuide,      // the select menu's keyboard guide turned on or off
  SelectIndex,      // the select menu's highlighted card
};

// Which windows a push reaches.
enum class HookTarget : std::uint8_t {
  Listed,  // the route's windows, in order
  Every,   // every window of the program
  Named,   // the one window the sender names
};

// What the page runs.
enum class HookScript : std::uint8_t {
  Call,   // "window.<text> && window.<text>(<payload>)"
  Fixed,  // the route's text as it stands; no payload
  Given,  // the payload: a whole script the sender built
};

struct HookRoute {
  HookPush push;
  HookTarget target;
  std::array<std::string_view, 2> windows;  // Listed: in the order they are told; "" ends the list
  HookScript script;
  std::string_view text;  // the hook (Call) or the script (Fixed)
};

inline constexpr std::array<HookRoute, 20> kHookRoutes = {{
    {HookPush::NowPlaying, HookTarget::Listed, {"dock", "media"}, HookScript::Call, "__now"},
    {HookPush::Phones, HookTarget::Listed, {"dock", "settings"}, HookScript::Call, "__phones"},
    {HookPush::UpdateState, HookTarget::Listed, {"dock", "settings"}, HookScript::Call, "__update"},
    {HookPush::HotkeyCaptured, HookTarget::Listed, {"settings", ""}, HookScript::Call, "__hotkeyCaptured"},
    {HookPush::HotkeyStatus, HookTarget::Listed, {"settings", ""}, HookScript::Call, "__hotkey"},
    {HookPush::Market, HookTarget::Listed, {"settings", ""}, HookScript::Call, "__market"},
    {HookPush::RunStates, HookTarget::Listed, {"dock", ""}, HookScript::Call, "__states"},
    {HookPush::ClipRows, HookTarget::Listed, {"clipboard", ""}, HookScript::Call, "__clip"},
    {HookPush::DownloadBadge, HookTarget::Listed, {"dock", ""}, HookScript::Call, "__dlBadge"},
    {HookPush::DownloadRows, HookTarget::Listed, {"downloads", ""}, HookScript::Call, "__dl"},
    {HookPush::PageShown, HookTarget::Named, {"", ""}, HookScript::Call, "__onShow"},
    {HookPush::PageHidden, HookTarget::Named, {"", ""}, HookScript::Call, "__onHide"},
    {HookPush::SettingsView, HookTarget::Listed, {"settings", ""}, HookScript::Call, "__showView"},
    {HookPush::PageReload, HookTarget::Named, {"", ""}, HookScript::Fixed, "window.location.reload()"},
    {HookPush::Language, HookTarget::Every, {"", ""}, HookScript::Given, ""},
    {HookPush::CopyText, HookTarget::Named, {"", ""}, HookScript::Given, ""},
    {HookPush::TestScript, HookTarget::Named, {"", ""}, HookScript::Given, ""},
    {HookPush::NotebookPicture, HookTarget::Listed, {"notebook", ""}, HookScript::Call, "__nbPastePicture"},
    {HookPush::SelectGuide, HookTarget::Listed, {"selectmenu", ""}, HookScript::Call, "__guide"},
    {HookPush::SelectIndex, HookTarget::Listed, {"selectmenu", ""}, HookScript::Call, "__index"},
}};

const HookRoute& hook_route(HookPush push);

// The window a Named route goes to.
struct NamedWindow {
  std::string label;
};

// What the route's pages run for this payload.
std::string hook_script(const HookRoute& route, std::string_view payload);

// The route's script in each of its windows (Listed and Every routes; a
// Named route needs its window, below, and is dropped here).
void push_page_hook(Shell* shell, HookPush push, std::string payload);

// Main thread: the route's script at once, in each of its windows that
// exists (Listed, Every), or in the named window (Named). The error is the
// named window's evaluation error; the other routes ignore failed
// evaluations. A route given the wrong form (a window or none) runs nothing.
Status push_page_hook_now(Shell& shell, HookPush push, std::string_view payload = {});
Status push_page_hook_now(Shell& shell, HookPush push, const NamedWindow& window, std::string_view payload = {});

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

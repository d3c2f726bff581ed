// The desktop as the program sees it: the webview shell and the ports the
// features use (monitors, the application bar, window looks, the stacking
// order, file dialogs) with one listener list for what the desktop reports.
// main() builds the GTK/X11 one (platform/gtk/desktop_gtk.h); tests build
// one from fakes. A port that this desktop lacks is null, and the feature
// that needs it does not start (a build without a display has no dock bar).
//
// Threads: the ports are main-thread objects unless their header says more.
// The value owns the ports; the shell it names outlives it.
#pragma once

#include <memory>

#include "platform/appbar.h"
#include "platform/clipboard.h"
#include "platform/desktop_apps.h"
#include "platform/desktop_events.h"
#include "platform/edge_ports.h"
#include "platform/pointer_hook.h"
#include "platform/select_guide.h"
#include "platform/file_drag.h"
#include "platform/file_picker.h"
#include "platform/accessibility.h"
#include "platform/keys.h"
#include "platform/monitors.h"
#include "platform/opener.h"
#include "platform/paste_input.h"
#include "platform/shell.h"
#include "platform/site_views.h"
#include "platform/trash.h"
#include "platform/window_control.h"
#include "platform/window_look.h"
#include "platform/window_stack.h"

namespace tavix::platform {

struct Desktop {
  Shell* shell = nullptr;
  std::unique_ptr<appbar::AppBar> appbar;
  std::unique_ptr<MonitorSource> monitors;
  std::unique_ptr<WindowLook> look;
  std::unique_ptr<WindowStack> stack;
  std::unique_ptr<FilePicker> files;
  std::unique_ptr<WindowControl> windows;
  std::unique_ptr<SiteViews> sites;  // null: no site window can be built
  std::unique_ptr<DesktopApps> apps;  // desktop entries, icon theme, pictures
  std::unique_ptr<ClipboardPort> clipboard;  // the clipboard history's reads and writes
  std::unique_ptr<PasteInput> paste;         // typing Ctrl+V into another program
  std::unique_ptr<FileDragSource> drag;      // files dragged out of a window
  std::unique_ptr<HotkeyGrabs> hotkeys;      // null: no global hotkeys
  std::unique_ptr<InputDevice> input;        // null: no edge chords, no long press
  std::unique_ptr<Accessibility> a11y;       // null: other programs' text is not read
  std::unique_ptr<Opener> opener;           // null: nothing is opened or revealed
  std::unique_ptr<Trash> trash;             // null: nothing can be deleted to the trash
  EdgePorts edge;                            // sound, DDC/CI, media players
  std::unique_ptr<PointerHook> pointer_hook;  // null: no wheel gestures
  std::unique_ptr<GuideProbes> guide;         // null: the select menu has no keyboard guide
  std::unique_ptr<DesktopEvents> events = std::make_unique<DesktopEvents>();
  // What the platform layer keeps connected while the ports live (its
  // notifications into `events`). Last, so it goes first.
  std::shared_ptr<void> connections;

  // Whether the dock bar can stand on this desktop.
  bool has_dock_ports() const { return shell && appbar && monitors && look; }
};

}  // namespace tavix::platform

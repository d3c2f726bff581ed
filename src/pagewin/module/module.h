// The page commands of the dock menu and the page windows: opening the menu
// for an item, an application or the screen chooser, the menu's rows and
// its close; the editor, settings, downloads, clip-edit and note windows
// with the getters their pages read back; the settings page's folder
// pickers; the clip editor's layout and the notes' size and close, which
// act on the calling window; and ctx_copy_text, which copies through the
// calling page. Also the start-up build of the hidden menu and these
// windows' share of the window events.
//
// Threads: installed once on the main thread before any page call. The
// open_* rows run on the worker pool and hand their window work to the main
// thread; the others run on the main thread.
#pragma once

#include <functional>
#include <string_view>

#include "kernel/wiring.h"
#include "pagewin/dock_menu.h"
#include "pagewin/page_windows.h"
#include "store/item_store.h"

namespace tavix::pagewin {

struct PagewinParts {
  DockMenu* menu = nullptr;
  PageWindows* windows = nullptr;
  store::ItemStore* store = nullptr;
  // Whether the item's run is up (the 重启/停止 rows); null: nothing runs.
  std::function<bool(std::string_view id)> running;
};

void install(kernel::Wiring& w, PagewinParts parts);

// The script that copies the text through the page: the clipboard API, else
// a hidden text area and the copy command, else a console line.
std::string copy_text_script(std::string_view text);

}  // namespace tavix::pagewin

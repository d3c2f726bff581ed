// The web search's page commands: web_search_engines (the usable engines'
// ids and names for the search panel's tiles), open_web_search and
// open_web_search_menu (web_search.h), and the ports those reach in the
// program: the desktop's opener, the browsers, the site windows, the dock
// menu and the search panel.
//
// Threads: installed once on the main thread before any page call.
// web_search_engines runs on the main thread; the other two on the worker
// pool, where the program's ports post their window work to the main
// thread. Every call reads the preferences afresh, so an edit in the
// settings reaches the next search.
#pragma once

#include "kernel/wiring.h"
#include "pagewin/dock_menu.h"
#include "panels/panels.h"
#include "platform/opener.h"
#include "platform/shell.h"
#include "sites/site_windows.h"
#include "websearch/module/web_search.h"

namespace tavix::websearch {

struct WebSearchParts {
  platform::Shell* shell = nullptr;
  platform::Opener* opener = nullptr;  // null: the default browser is never started
  sites::SiteWindows* sites = nullptr;
  pagewin::DockMenu* menu = nullptr;
  panels::Panels* panels = nullptr;
};

// The ports of the running program.
WebSearchPorts program_ports(WebSearchParts parts);

void install(kernel::Wiring& w, WebSearchPorts ports);

}  // namespace tavix::websearch

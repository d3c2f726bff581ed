// The site windows' web views on WebKitGTK: one web context of their own
// (a website data manager on its own folder, cookies kept there in SQLite
// so a site login survives a restart), with none of the program's schemes
// and no message handler, so a site page can call no command, read no
// program page's storage and load no app:, tavixfile: or tavixthumb:
// address. The program's pages keep their context and their web process.
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/gtk/gtk_shell.h"
#include "platform/site_views.h"

namespace tavix::platform::gtk {

// `data_dir`: the sites' profile folder (made when missing).
std::unique_ptr<SiteViews> make_site_views(GtkShell& shell, const std::string& data_dir);

}  // namespace tavix::platform::gtk

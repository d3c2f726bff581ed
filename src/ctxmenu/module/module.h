// The middle-click menu's page commands (ctx_close, get_ctx_menu,
// ctx_site_close, ctx_site_new_window, ctx_site_on_top, ctx_exclude_app,
// ctx_explorer_vscode), its apply step, and its share of the window events
// (the menu window's focus loss and close request). The hook's start and
// quit ride on the pointer hook's own slots (the edge module's).
//
// Threads: installed once on the main thread before any page call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "ctxmenu/ctx_menu.h"
#include "kernel/wiring.h"
#include "platform/window_control.h"

namespace tavix::ctxmenu {

struct ModuleDeps {
  platform::WindowControl* windows = nullptr;  // null: ctx_site_on_top cannot run
  // A page's new-window request (http and https open; the rest is dropped).
  std::function<void(std::string_view url)> open_popup_url;
  std::function<std::string(const char*)> env;  // HOME for the editor's places
  // Whether the window with this native id is kept above, as the window
  // manager applied it (asked off the main thread); null: the window
  // control's own record.
  std::function<bool(std::uint64_t native_id)> kept_above;
  Clock* clock = nullptr;
};

// How long ctx_site_on_top waits for the window manager to apply the state.
inline constexpr std::chrono::milliseconds kKeepAboveSettle{1000};
inline constexpr std::chrono::milliseconds kKeepAboveLook{20};

void install(kernel::Wiring& w, CtxMenu& menu, ModuleDeps deps);

// The editor's fixed places under `home`, in the order they are tried.
std::vector<std::string> vscode_places(std::string_view home);

}  // namespace tavix::ctxmenu

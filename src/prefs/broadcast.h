// Telling the open pages that the preferences changed: each re-reads them
// with get_prefs and repaints in the effective theme it is given.
//
// Threads: callable from any thread; the evaluations are posted to the main
// thread, in the fixed window order, and nothing waits for the pages.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kernel/commands.h"

namespace tavix::prefs {

// The windows told, in this order; site windows, sticky notes and the clip
// editor are not. The select menu's stack follows a theme change too.
inline constexpr std::array<std::string_view, 14> kBroadcastWindows = {
    "dock",     "editor", "settings", "downloads", "search",   "clipboard", "filesearch",
    "notebook", "vault",  "media",    "medialib",  "dockmenu", "ctxmenu", "selectmenu"};

// window.__themeNow = "light"; window.__applyPrefs && window.__applyPrefs();
std::string broadcast_script(std::string_view theme_word);

// Evaluates the script, with the effective theme of now, in every window of
// the list that exists. Never fails.
void broadcast_prefs(const kernel::AppHandle& app);

}  // namespace tavix::prefs

// The web search commands: a keyword searched with one of the user's engines
// in a site window or handed to a browser, and the menu of a search panel's
// web tile (four window sizes, three browsers). The page names an engine by
// its id only, never by an address, so a page that can invoke these commands
// cannot use them to open an address of its choosing.
//
// Threads: both commands run on the worker pool. Everything here is plain
// C++ over the ports below, which must be safe to call from a worker (the
// program's ports post their window work to the main thread and wait).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/menu.h"
#include "records/prefs.h"
#include "sites/site_key.h"

namespace tavix::websearch {

// A point on the screen in physical pixels.
struct ScreenPos {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const ScreenPos&, const ScreenPos&) = default;
};

// What a search reaches outside this module.
struct WebSearchPorts {
  // `open_in_browser` with "chrome" or "edge" and the address.
  std::function<Status(std::string_view browser, std::string_view url)> open_in_browser;
  // The desktop's default application for the address; nothing is reported back.
  std::function<void(std::string_view url)> system_open;
  // The dock's own site window for the address, no title; None: no preset.
  std::function<Status(std::string_view url, sites::SiteSize preset)> open_site;
  // Hides the search panel when it exists.
  std::function<void()> hide_search_panel;
  // The dock menu with these rows at the anchor, or at the pointer without one.
  std::function<Status(std::vector<MenuEntry> rows, std::optional<ScreenPos> anchor)> show_menu;
  // The search panel window's outer position (physical pixels), when it
  // exists and can be read.
  std::function<std::optional<ScreenPos>()> search_window_origin;
};

struct WebSearchRequest {
  std::string query;
  std::optional<std::string> engine, size, browser;
};

struct WebMenuRequest {
  std::string query;
  std::optional<std::string> engine;
  std::optional<double> x, y, dpr;  // CSS pixels of the panel's page, its device pixel ratio
};

// Searches `query` with the chosen engine of `engines` (the stored list):
// a browser named in `browser` decides alone, else a site window with the
// preset `size` names. The search panel hides only after a success. The
// error is the translated text the page shows.
Status open_web_search(const WebSearchPorts& ports, const std::vector<SearchEngine>& engines,
                       const WebSearchRequest& req);

// Shows the seven rows for the keyword and the chosen engine at the anchor
// of web_search_menu_geometry. The address is not built here: a row whose
// address cannot be made reports it when it runs.
Status open_web_search_menu(const WebSearchPorts& ports, const std::vector<SearchEngine>& engines,
                            const WebMenuRequest& req);

// One row running open_web_search with the keyword, the engine id and one
// of size or browser; the label passes through tr().
MenuEntry web_menu_row(std::string_view keyword, std::string_view engine_id, std::string_view label,
                       std::optional<std::string_view> size, std::optional<std::string_view> browser);

// The four sizes, then the default browser, Chrome and Edge.
std::vector<MenuEntry> menu_rows(std::string_view engine_id, std::string_view keyword);

// The search panel's origin plus (x, y) × dpr, each product rounded half
// away from zero and saturated to 32 bits (not a number counts as 0).
// Nothing when any of x, y, dpr is missing, dpr is not above 0, or the
// panel's position is unknown.
std::optional<ScreenPos> web_search_menu_geometry(const WebSearchPorts& ports, std::optional<double> x,
                                                  std::optional<double> y, std::optional<double> dpr);

}  // namespace tavix::websearch

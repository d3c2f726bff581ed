/*
 * Connects the web search to the running program. program_ports wraps the shell, opener, site
 * windows, menu and panels as plain functions, and install registers three page commands. The two
 * opening commands share one set of ports, while the engine list needs none. Each handler loads
 * the stored engines itself and passes them on, so no list is kept between calls.
 */
#include "websearch/module/module.h"

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "browser/browser.h"
#include "platform/main_call.h"
#include "prefs/prefs_file.h"
#include "websearch/search_url.h"

namespace tavix::websearch {

using namespace tavix::kernel;
using nlohmann::json;

namespace {

// How long a worker waits for the main thread to read the panel's position.
constexpr std::chrono::milliseconds kPositionWait{2000};

std::vector<SearchEngine> stored_engines(const CallContext& c) {
  return prefs::load_prefs(config_dir_of(c.app)).searchEngines;
}

}  // namespace

// The lambdas copy raw pointers out of parts, so the struct itself may go, but the objects behind
// it must outlive the returned ports.
WebSearchPorts program_ports(WebSearchParts parts) {
  WebSearchPorts p;
  p.open_in_browser = [](std::string_view browser, std::string_view url) {
    return browser::open_in_browser(browser, url);
  };
  // The posted task owns a copy of the address, because it can run after the caller's string is
  // gone.
  p.system_open = [shell = parts.shell, opener = parts.opener](std::string_view url) {
    if (!opener || !shell) return;
    // The opener belongs to the main thread; its answer is not waited for.
    (void)shell->post_to_main([opener, u = std::string(url)] { opener->open(u); });
  };
  p.open_site = [sites = parts.sites](std::string_view url, sites::SiteSize preset) -> Status {
    TAVIX_TRY(sites->open_url_in_site_window(url, std::nullopt, preset));
    return {};
  };
  p.hide_search_panel = [panels = parts.panels] { panels->hide_panel("search"); };
  p.show_menu = [menu = parts.menu](std::vector<MenuEntry> rows, std::optional<ScreenPos> at) {
    std::optional<pagewin::ScreenPoint> anchor;
    if (at) anchor = pagewin::ScreenPoint{at->x, at->y};
    return menu->show(std::move(rows), anchor);
  };
  p.search_window_origin = [shell = parts.shell]() -> std::optional<ScreenPos> {
    if (!shell) return std::nullopt;
    // Shared with the posted task, since the worker may stop waiting after two seconds while the
    // task is still queued. A reference to a local would then dangle.
    auto out = std::make_shared<std::optional<ScreenPos>>();
    Status st = platform::call_on_main(
        *shell,
        [shell, out]() -> Status {
          // A missing window or unreadable rectangle is not an error: the status stays ok, out
          // stays empty, and the caller sees the same "no position" as after a failed call.
          if (!shell->has_window("search")) return {};
          if (auto r = shell->outer_rect("search")) *out = ScreenPos{r->x, r->y};
          return {};
        },
        kPositionWait);
    // out is read only after an ok status, as a task that outlasted the wait could still write to
    // it.
    if (!st.ok()) return std::nullopt;
    return *out;
  };
  return p;
}

void install(kernel::Wiring& w, WebSearchPorts ports) {
  // Both worker commands hold this one object, so it lives as long as either handler. It is const
  // because calls may use it at the same time.
  auto shared = std::make_shared<const WebSearchPorts>(std::move(ports));
  w.commands.add(sync_command("web_search_engines", {app_param()}, [](const CallContext& c, const Args&) -> Result<json> {
    json out = json::array();
    // The id is a position in the list as read now. The opening commands resolve it against the
    // list they read themselves.
    for (const ResolvedEngine& e : usable_engines(stored_engines(c))) out.push_back({{"id", e.id}, {"name", e.name}});
    return out;
  }));
  w.commands.add(async_command(
      "open_web_search",
      {app_param(), arg("query", ArgType::Text), opt_arg("engine", ArgType::Text), opt_arg("size", ArgType::Text),
       opt_arg("browser", ArgType::Text)},
      [shared](const CallContext& c, const Args& a) -> Result<json> {
        // Filled by position: the order must follow WebSearchRequest's members (query, engine,
        // size, browser), as three of them share a type and a swap would still compile.
        WebSearchRequest req{a.at<std::string>("query"), a.opt<std::string>("engine"), a.opt<std::string>("size"),
                             a.opt<std::string>("browser")};
        TAVIX_TRY(open_web_search(*shared, stored_engines(c), req));
        return json(nullptr);
      }));
  w.commands.add(async_command(
      "open_web_search_menu",
      {app_param(), arg("query", ArgType::Text), opt_arg("engine", ArgType::Text), opt_arg("x", ArgType::Number),
       opt_arg("y", ArgType::Number), opt_arg("dpr", ArgType::Number)},
      [shared](const CallContext& c, const Args& a) -> Result<json> {
        // Also filled by position; x, y and dpr are all optional doubles, so a swap would go
        // unnoticed.
        WebMenuRequest req{a.at<std::string>("query"), a.opt<std::string>("engine"), a.opt<double>("x"),
                           a.opt<double>("y"), a.opt<double>("dpr")};
        TAVIX_TRY(open_web_search_menu(*shared, stored_engines(c), req));
        return json(nullptr);
      }));
}

}  // namespace tavix::websearch

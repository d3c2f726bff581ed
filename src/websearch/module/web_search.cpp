/*
 * Carries out the two web search commands over the ports. Both begin in choose, which yields a
 * trimmed keyword and a usable engine or a translated error. open_web_search then fills the
 * address, hands it to a browser or a site window, and hides the panel last. open_web_search_menu
 * opens nothing itself: its rows carry the open_web_search command with the keyword and engine id,
 * so a picked row leads back to the first command.
 */
#include "websearch/module/web_search.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "i18n/i18n.h"
#include "text/trim.h"
#include "websearch/search_url.h"

namespace tavix::websearch {
namespace {

using nlohmann::json;

// The result points into s and is valid only while s lives unchanged.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// A product in pixels as a 32-bit coordinate: halves away from zero, out of
// range saturated, not a number 0.
std::int64_t to_pixels(double v) {
  // Tested first, because NaN fails both range comparisons below and would reach the integer cast,
  // which is undefined for it.
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamping comes before the cast, so huge values and infinities never reach it: 1e12 gives
  // 2147483647.
  if (r <= lo) return std::numeric_limits<std::int32_t>::min();
  if (r >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(r);
}

// The panel's origin plus an offset, kept inside 32 bits rather than wrapping
// to the far side of the screen.
std::int32_t offset(std::int32_t origin, std::int64_t by) {
  // The sum is made in 64 bits, where two 32-bit-sized values cannot overflow: 2147483000 + 1000
  // is 2147484000, then cut to 2147483647.
  std::int64_t v = static_cast<std::int64_t>(origin) + by;
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Owns its strings, so it does not depend on the request or the engine list.
struct Chosen {
  std::string keyword;
  ResolvedEngine engine;
};

// The checks both commands start with, in their order: a keyword, then an engine.
Result<Chosen> choose(const std::vector<SearchEngine>& engines, std::string_view query,
                      const std::optional<std::string>& id) {
  std::string keyword(text::trim(query));
  if (keyword.empty()) return err(tr("没有要搜索的内容"));
  auto engine = pick_search_engine(engines, view_of(id));
  // Happens only when no row is usable; an unknown id has already fallen back to the first usable
  // one.
  if (!engine) return err(tr("没有可用的搜索引擎"));
  return Chosen{std::move(keyword), std::move(*engine)};
}

}  // namespace

Status open_web_search(const WebSearchPorts& ports, const std::vector<SearchEngine>& engines,
                       const WebSearchRequest& req) {
  TAVIX_ASSIGN_OR_RETURN(chosen, choose(engines, req.query, req.engine));
  auto address = fill_search_url(chosen.engine, chosen.keyword);
  if (!address) return err(tr("搜索引擎地址无效"));
  // A blank browser counts as none and leads to the site window. Other words must match exactly:
  // "Chrome" is refused, "chrome" is not.
  std::string_view browser = req.browser ? text::trim(*req.browser) : std::string_view();
  if (!browser.empty()) {
    if (browser == "edge" || browser == "chrome") {
      // A failure returns here, before the panel is hidden, so the panel stays up with the error.
      TAVIX_TRY(ports.open_in_browser(browser, *address));
    } else if (browser == "system") {
      // The desktop gives no answer about the browser it starts, so the
      // search counts as done once the address is handed over.
      ports.system_open(*address);
      log_line("search", "系统默认浏览器打开 " + *address);
    } else {
      return err(tr_fmt("不认识的浏览器：{browser}", {{"browser", browser}}));
    }
  } else {
    sites::SiteSize preset = req.size ? sites::size_from_word(*req.size) : sites::SiteSize::None;
    TAVIX_TRY(ports.open_site(*address, preset));
  }
  ports.hide_search_panel();
  return {};
}

Status open_web_search_menu(const WebSearchPorts& ports, const std::vector<SearchEngine>& engines,
                            const WebMenuRequest& req) {
  TAVIX_ASSIGN_OR_RETURN(chosen, choose(engines, req.query, req.engine));
  // Asked for only after the checks, so a blank query fails without the trip to the main thread.
  // No position is not an error; the menu is then shown without an anchor.
  std::optional<ScreenPos> anchor = web_search_menu_geometry(ports, req.x, req.y, req.dpr);
  // Passes on the resolved id, not the one requested: " +1" becomes "1" when that row exists, and
  // a missing id becomes "0".
  return ports.show_menu(menu_rows(chosen.engine.id, chosen.keyword), anchor);
}

MenuEntry web_menu_row(std::string_view keyword, std::string_view engine_id, std::string_view label,
                       std::optional<std::string_view> size, std::optional<std::string_view> browser) {
  // These keys must match the argument names install declares for open_web_search. size and
  // browser are left out when absent, not set to null.
  json args{{"query", std::string(keyword)}, {"engine", std::string(engine_id)}};
  if (size) args["size"] = std::string(*size);
  if (browser) args["browser"] = std::string(*browser);
  return MenuEntry{tr(label), "open_web_search", GenericJson(std::move(args)), false};
}

std::vector<MenuEntry> menu_rows(std::string_view engine_id, std::string_view keyword) {
  struct Row {
    std::string_view label;
    std::optional<std::string_view> size, browser;
  };
  // Each row sets either size or browser. The browser words must be ones open_web_search compares
  // against, and the size words go to sites::size_from_word.
  static const Row kRows[] = {
      {"手机窗口", "phone", std::nullopt},          {"小窗口", "small", std::nullopt},
      {"中窗口", "medium", std::nullopt},           {"大窗口", "large", std::nullopt},
      {"用默认浏览器打开", std::nullopt, "system"}, {"使用Chrome打开", std::nullopt, "chrome"},
      {"使用Edge打开", std::nullopt, "edge"},
  };
  std::vector<MenuEntry> rows;
  rows.reserve(std::size(kRows));
  for (const Row& r : kRows) rows.push_back(web_menu_row(keyword, engine_id, r.label, r.size, r.browser));
  return rows;
}

std::optional<ScreenPos> web_search_menu_geometry(const WebSearchPorts& ports, std::optional<double> x,
                                                  std::optional<double> y, std::optional<double> dpr) {
  // Written as !(dpr > 0) so that NaN is refused too; dpr <= 0 would let it through.
  if (!x || !y || !dpr || !(*dpr > 0)) return std::nullopt;
  // The port may be left unset; calling an empty std::function would throw.
  std::optional<ScreenPos> origin = ports.search_window_origin ? ports.search_window_origin() : std::nullopt;
  if (!origin) return std::nullopt;
  // With the origin at 100, x 10.5 and dpr 1.5, the product 15.75 rounds to 16 and the result is
  // 116.
  return ScreenPos{offset(origin->x, to_pixels(*x * *dpr)), offset(origin->y, to_pixels(*y * *dpr))};
}

}  // namespace tavix::websearch

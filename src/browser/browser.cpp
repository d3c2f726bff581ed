/*
 * Maps a browser name to known program paths and starts the first one that exists. open_in_browser
 * checks the name, then the address, and only then looks at the disk, trying the paths in the
 * order candidates gives them.
 */
#include "browser/browser.h"

#include "browser/spawn.h"
#include "core/log.h"
#include "i18n/i18n.h"

namespace tavix::browser {
namespace fs = std::filesystem;
namespace {

struct Browser {
  std::string_view id;
  const char* display;
  // Relative on purpose: joining a path that starts with "/" would discard the root.
  std::vector<const char*> places;
};

// The pointer is into a static table, so it stays valid; nullptr means an unknown name.
const Browser* find_browser(std::string_view id) {
  static const Browser kBrowsers[] = {
      {"chrome", "Chrome",
       {"opt/google/chrome/chrome", "usr/bin/google-chrome-stable", "usr/bin/google-chrome",
        "usr/bin/chromium", "usr/bin/chromium-browser", "usr/lib/chromium/chromium"}},
      {"edge", "Edge",
       {"opt/microsoft/msedge/msedge", "usr/bin/microsoft-edge-stable", "usr/bin/microsoft-edge"}},
  };
  for (const auto& b : kBrowsers)
    if (b.id == id) return &b;
  return nullptr;
}

Error fail(std::string text) {
  log_line("browser", text);
  return Error{std::move(text)};
}

}  // namespace

std::vector<fs::path> candidates(std::string_view browser, const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  const Browser* b = find_browser(browser);
  if (!b) return out;
  // Every place under the first root comes before the second root's.
  for (const auto& root : roots)
    for (const char* place : b->places) out.push_back(root / place);
  return out;
}

Status open_in_browser(std::string_view browser, std::string_view url, const Env& env) {
  const Browser* b = find_browser(browser);
  if (!b) return fail(tr_fmt("不认识的浏览器：{browser}", {{"browser", browser}}));
  auto address = env.normalize_url(url);
  if (!address.ok()) return Error{address.error()};
  // The address now starts with http:// or https://, so the browser cannot
  // take it for one of its options.
  for (const auto& exe : candidates(browser, env.roots)) {
    std::error_code ec;
    // The error_code form makes a missing or unreadable place a plain false instead of an
    // exception.
    if (!fs::is_regular_file(exe, ec)) continue;
    auto pid = spawn_detached(exe, {*address});
    // The first file found decides: if it cannot be started, later candidates are not tried.
    if (!pid.ok()) return fail(tr_fmt("开不了 {browser}：{e}", {{"browser", b->display}, {"e", pid.error()}}));
    log_line("browser", exe.string() + " 打开 " + *address);
    return {};
  }
  return fail(tr_fmt("没找到 {browser}", {{"browser", b->display}}));
}

}  // namespace tavix::browser

// Opening an address in an installed Chrome/Chromium or Edge (the menu of a
// web-site item). The browser's program is looked for in its standard
// installation places only: neither the PATH nor the system's default
// browser is used. Main thread; the browser is not waited for.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "weburl/weburl.h"

namespace tavix::browser {

// The places a browser is installed at, relative to a root ("/" on a system).
// Empty for a browser name that is not "chrome" or "edge" (exact, lower case).
std::vector<std::filesystem::path> candidates(std::string_view browser,
                                              const std::vector<std::filesystem::path>& roots);

struct Env {
  std::vector<std::filesystem::path> roots{"/"};
  // The address check: the item list's own, so that an address opens as it is stored.
  std::function<Result<std::string>(std::string_view)> normalize_url = weburl::normalize_url;
};

// The page command `open_in_browser`: errors "不认识的浏览器：{browser}", the
// address check's text, "没找到 {browser}", "开不了 {browser}：{e}" (all but the
// address error are also logged under "[browser]").
Status open_in_browser(std::string_view browser, std::string_view url, const Env& env = {});

}  // namespace tavix::browser

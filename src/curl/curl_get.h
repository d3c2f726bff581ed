// The one outbound GET whose answer is wanted as text (the update check, the
// extension market's catalogue), through Debian's curl and the shared runner
// (core/run_captured.h). Its own small library, so that none of its users
// depends on another's state or on the site icons.
//
// Threads: any thread except the main one (it blocks up to curl's ten
// seconds); several calls may run at once, each owns its child.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/run_captured.h"

namespace tavix::curl {

// The browser-like user agent every outbound request of the program sends.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Safari/537.36";

// The most of a body curl_get keeps. The answers it serves are small JSON
// documents; past this the runner ends curl, and the answer is the failure
// curl itself gives a size limit (code 63).
inline constexpr std::size_t kMaxBodyBytes = 4u << 20;

// curl's own code for "maximum file size exceeded".
inline constexpr int kCurlSizeLimitCode = 63;

// The arguments of one GET: silent, following redirects, the peer verified
// (no "-k"), 5 s to connect and 10 s in all.
std::vector<std::string> get_args(std::string_view url);

// How a child is run: the shared runner, or a stand-in in tests.
using RunFn = std::function<ChildRun(const std::vector<std::string>& args, std::size_t limit)>;

// The real runner on kCurlPath.
RunFn real_curl();

// The body of the last answer after redirects (never empty), invalid UTF-8
// replaced by U+FFFD, or an error text ready to show (through tr):
// "无法运行 curl：{e}", "连不上服务器" (6, 7), "连接超时" (28),
// "请求失败（curl {c}）", "服务器没有返回内容". The HTTP status is not
// looked at: an error page is the body.
Result<std::string> curl_get(std::string_view url, const RunFn& run = real_curl());

// The error text for a curl exit code other than 0 (as curl_get gives it).
std::string get_error_for(int code);

}  // namespace tavix::curl

#include "curl/curl_get.h"

#include <chrono>

#include "i18n/i18n.h"
#include "text/utf8.h"

namespace tavix::curl {
namespace {

// curl keeps its own ten seconds; the runner's deadline only stands behind
// it, should curl itself hang.
constexpr std::chrono::seconds kRunnerDeadline{30};

}  // namespace

std::vector<std::string> get_args(std::string_view url) {
  return {"-s", "-L", "--connect-timeout", "5", "--max-time", "10", "-A", std::string(kUserAgent), std::string(url)};
}

RunFn real_curl() {
  return [](const std::vector<std::string>& args, std::size_t limit) {
    return run_captured(std::string(kCurlPath), args, limit, kRunnerDeadline);
  };
}

std::string get_error_for(int code) {
  if (code == 6 || code == 7) return tr("连不上服务器");
  if (code == 28) return tr("连接超时");
  return tr_fmt("请求失败（curl {c}）", {{"c", std::to_string(code)}});
}

Result<std::string> curl_get(std::string_view url, const RunFn& run) {
  ChildRun r = run(get_args(url), kMaxBodyBytes);
  if (!r.started) return err(tr_fmt("无法运行 curl：{e}", {{"e", r.start_error}}));
  // The body was cut off by the runner: curl's own answer to a size limit.
  if (r.over_limit) return err(get_error_for(kCurlSizeLimitCode));
  if (r.exit_code != 0) return err(get_error_for(r.exit_code));
  if (r.out.empty()) return err(tr("服务器没有返回内容"));
  return text::utf8_lossy(r.out);
}

}  // namespace tavix::curl

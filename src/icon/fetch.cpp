#include "icon/fetch.h"

#include "text/trim.h"
#include "text/utf8.h"
#include "url/url.h"

namespace tavix::icon {
namespace {

// curl's own --max-time is 8 s; this only catches a child that hangs past it.
constexpr std::chrono::milliseconds kChildDeadline{12'000};
// What the write-out may add after a page body: the marker and the address.
constexpr std::size_t kWriteOutRoom = 64 * 1024;

}  // namespace

std::vector<std::string> curl_args(std::string_view url, bool write_out_final_url) {
  // "-q" first: a user's ~/.curlrc must not add options (such as -k or -o).
  std::vector<std::string> a = {"-q", "-s", "-L", "--proto", "=http,https", "--proto-redir", "=http,https",
                                "--connect-timeout", "5", "--max-time", "8", "--max-filesize", "2000000",
                                "-A", std::string(kUserAgent)};
  if (write_out_final_url) {
    a.push_back("-w");
    a.push_back(std::string(kEffMarker) + "%{url_effective}");
  }
  a.push_back("--");
  a.emplace_back(url);
  return a;
}

bool is_web_url(std::string_view text) {
  auto u = url::parse(text);
  return u.ok() && (u->scheme() == "http" || u->scheme() == "https");
}

std::optional<PageFetch> CurlNet::fetch_page(std::string_view url) {
  if (!is_web_url(url)) return std::nullopt;
  ChildRun r = run_captured(exe_, curl_args(url, true), kMaxFetchBytes + kWriteOutRoom, kChildDeadline, stop_);
  if (!r.started || r.exit_code != 0 || r.out.empty()) return std::nullopt;
  // The marker is ASCII, which the lossy conversion keeps as it is, so the
  // last marker of the raw bytes is the last one of the text.
  size_t at = r.out.rfind(kEffMarker);
  if (at == std::string::npos || at > kMaxFetchBytes) return std::nullopt;
  PageFetch p;
  std::string rest = text::utf8_lossy(std::string_view(r.out).substr(at + kEffMarker.size()));
  std::string_view trimmed = text::trim(rest);
  p.final_url = url::parse(trimmed).ok() ? std::string(trimmed) : std::string(url);
  p.body = text::utf8_lossy(std::string_view(r.out).substr(0, at));
  return p;
}

std::optional<std::string> CurlNet::fetch_icon_bytes(std::string_view url) {
  if (!is_web_url(url)) return std::nullopt;
  ChildRun r = run_captured(exe_, curl_args(url, false), kMaxFetchBytes, kChildDeadline, stop_);
  if (!r.started || r.exit_code != 0 || r.out.empty()) return std::nullopt;
  return std::move(r.out);
}

}  // namespace tavix::icon

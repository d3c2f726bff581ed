/*
 * Works out file names for downloads and the text shown for a failure reason. Names come from the
 * last piece of a path or address, with "download" as the last resort. Only names taken from the
 * address by default_download_name() have their characters replaced; the other two functions
 * return the piece as it stands.
 */
#include "downloads/names.h"

#include <array>

namespace tavix::downloads {

namespace {

// Bytes outside ASCII fail this test, so a three-byte character turns into three underscores.
bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The address's path: after "scheme://authority", up to "?" or "#".
std::string_view url_path(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    std::size_t slash = url.find_first_of("/?#");
    if (slash == std::string_view::npos || url[slash] != '/') return {};
    url.remove_prefix(slash);
  } else if (auto colon = url.find(':'); colon != std::string_view::npos && url.find('/') > colon) {
    // A colon before any slash ends a scheme without an authority: "data:text/plain" leaves
    // "text/plain", which lacks the leading slash and so ends up as "download".
    url.remove_prefix(colon + 1);
  }
  if (auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
  return url;
}

}  // namespace

std::string default_download_name(std::string_view url) {
  std::string_view path = url_path(url);
  if (path.empty() || path.front() != '/') return "download";
  std::string_view last = path.substr(path.rfind('/') + 1);
  if (last.empty()) return "download";
  std::string out(last);
  for (char& c : out)
    if (!plain_char(c)) c = '_';
  return out;
}

std::string record_name(std::string_view path, std::string_view url) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (!path.empty()) return std::string(path);
  url = url.substr(0, url.find_first_of("?#"));
  // Walks back over empty pieces: "host/a//" is cut to "host/a/", then "host/a", and gives "a". An
  // address with no path gives its host.
  while (!url.empty()) {
    std::size_t slash = url.rfind('/');
    std::string_view piece = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (!piece.empty()) return std::string(piece);
    url = url.substr(0, slash);
  }
  return "download";
}

std::string plain_suggested_name(std::string_view suggested, std::string_view url) {
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  // "." and ".." name folders, not files, so they are replaced like an empty suggestion.
  if (suggested.empty() || suggested == "." || suggested == "..") return default_download_name(url);
  return std::string(suggested);
}

std::string_view reason_text(int reason) {
  // The reason number is the index, so an entry inserted or removed would shift the texts after
  // it.
  static constexpr std::array<std::string_view, 30> kTexts = {
      "下载失败", "下载失败",                                                                   // 0, 1
      "没有写入权限", "磁盘空间不足", "文件名过长", "文件超出磁盘限制", "被安全策略拦截",      // 2-6
      "下载失败", "被安全策略拦截", "被安全策略拦截", "下载失败", "下载失败",                  // 7-11
      "网络中断", "连接超时", "网络中断", "网络中断", "连接异常",                              // 12-16
      "服务器拒绝", "下载失败", "传输中断，文件不完整", "服务器拒绝", "下载失败",              // 17-21
      "服务器拒绝", "下载失败", "传输中断，文件不完整", "下载失败",                            // 22-25
      "已取消", "应用退出", "下载失败", "下载进程崩溃",                                        // 26-29
  };
  // The negative check must come before the cast to an unsigned index.
  if (reason < 0 || reason >= static_cast<int>(kTexts.size())) return "下载失败";
  return kTexts[static_cast<std::size_t>(reason)];
}

}  // namespace tavix::downloads

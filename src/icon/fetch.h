// Outbound HTTP for the icon features: Debian's curl at its fixed path, run
// through core's run_captured (argument vector, empty standard input, both
// outputs captured). The runner itself holds the body to 2,000,000 bytes and
// kills the child past it (curl does not apply --max-filesize to a chunked
// body). Only http and https addresses are fetched, redirects included, and
// certificates are verified.
//
// Threads: a Net is called from several threads at once; CurlNet keeps no
// state but the stop flag it was given, which ends running children early.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_captured.h"

namespace tavix::icon {

inline constexpr std::size_t kMaxFetchBytes = 2'000'000;
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Safari/537.36";
inline constexpr std::string_view kEffMarker = "__EFF__";

struct PageFetch {
  std::string body;       // UTF-8, invalid sequences replaced
  std::string final_url;  // after redirects
};

// The two requests the icon code makes; tests give their own.
class Net {
 public:
  virtual ~Net() = default;
  virtual std::optional<PageFetch> fetch_page(std::string_view url) = 0;
  virtual std::optional<std::string> fetch_icon_bytes(std::string_view url) = 0;
};

// The argument vectors (argv[1]…), so their order is fixed in one place.
std::vector<std::string> curl_args(std::string_view url, bool write_out_final_url);

// True for a text that parses as an absolute http or https URL.
bool is_web_url(std::string_view text);

class CurlNet final : public Net {
 public:
  explicit CurlNet(std::filesystem::path exe = std::filesystem::path(kCurlPath),
                   const std::atomic<bool>* stop = nullptr)
      : exe_(std::move(exe)), stop_(stop) {}
  std::optional<PageFetch> fetch_page(std::string_view url) override;
  std::optional<std::string> fetch_icon_bytes(std::string_view url) override;

 private:
  std::filesystem::path exe_;
  const std::atomic<bool>* stop_;
};

}  // namespace tavix::icon

// Small helpers of the icon tests: files, a scripted network, image bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "icon/fetch.h"

namespace tavix::icon::testing {

// Gives the icon tests their bytes, file access and network without a real site. The sample
// strings are images only by their first bytes, and kPng and kPng2 differ so that their hashes do
// too. A test fills the maps of ScriptedNet, runs the code and then reads the requests with
// take().
inline const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels-one";
inline const std::string kPng2 = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels-two";
inline const std::string kGif = "GIF89a-frame";

// A missing file gives an empty string, so callers cannot tell it from an empty one.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of its statement, so the bytes are on file when this
// returns. An existing file is replaced.
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A network of fixed answers that records every request.
class ScriptedNet final : public Net {
 public:
  // Keys are matched as exact text. Change the maps only while no fetch is running, because the
  // lock is not held by tests that write to them.
  std::map<std::string, PageFetch> pages;
  std::map<std::string, std::string> files;

  std::optional<PageFetch> fetch_page(std::string_view url) override {
    std::lock_guard lk(mu_);
    // Recorded before the lookup, so requests that fail are in the list as well.
    requests_.push_back("page " + std::string(url));
    auto it = pages.find(std::string(url));
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> fetch_icon_bytes(std::string_view url) override {
    std::lock_guard lk(mu_);
    requests_.push_back("get " + std::string(url));
    auto it = files.find(std::string(url));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // Also empties the list. Tests call it without using the result to forget the requests made so
  // far.
  std::vector<std::string> take() {
    std::lock_guard lk(mu_);
    return std::exchange(requests_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace tavix::icon::testing

// A clipboard history in a temporary configuration folder, with a clock the
// test sets and a count of the pushes to the panel.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clipboard/dib_builder.h"
#include "clipboard/history.h"
#include "support/temp_dir.h"

namespace tavix::testing {

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Creates missing parent folders, so a test can lay out files before a history exists. The stream
// is a temporary and closes at the end of its statement, so the bytes can be read back right away.
inline void spit(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// EXPECT is used because ASSERT cannot return from a function with a result; a DIB that fails to
// parse goes on with an empty DibInfo.
inline clipboard::ImageCapture image_capture(const std::string& dib, std::uint32_t format = 8) {
  auto info = clipboard::parse_dib(dib);
  EXPECT_TRUE(info);
  return clipboard::ImageCapture{dib, info.value_or(clipboard::DibInfo{}), format};
}

// Member order matters: h comes last because make() needs dir, and its callbacks use now and
// pushes. It is also destroyed first, while those still exist.
class HistoryTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::atomic<std::uint64_t> now{0x1000};
  std::atomic<int> pushes{0};
  std::unique_ptr<clipboard::ClipHistory> h = make();

  // The pushed text is ignored and just counted. restart() assigns over h, so the new history is
  // built before the old one is destroyed.
  std::unique_ptr<clipboard::ClipHistory> make() {
    clipboard::ClipHistoryOptions o;
    o.config_dir = config();
    o.now_ms = [this] { return now.load(); };
    o.push_rows = [this](std::string) { ++pushes; };
    return std::make_unique<clipboard::ClipHistory>(std::move(o));
  }
  // A fresh object on the same folder: a restart of the program.
  void restart() { h = make(); }

  std::filesystem::path config() const { return dir.path() / "config"; }
  std::filesystem::path json() const { return config() / "clipboard.json"; }
  std::filesystem::path txt(const std::string& id) const { return config() / "cliptxt" / (id + ".txt"); }
  std::filesystem::path bmp(const std::string& id, bool thumb = false) const {
    return config() / "clipimg" / (id + (thumb ? "-t.bmp" : ".bmp"));
  }
  std::string text(const std::string& t) { return h->store(clipboard::TextCapture{t}); }
  // Ids in the order of rows(), top entry first.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : h->rows()) out.push_back(r.id);
    return out;
  }
};

}  // namespace tavix::testing

// A temporary notes root with small helpers to lay out files.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace tavix::notes::testing {

// Neither folder exists at first: put and mkdir create what they need under the root, and a test
// that uses outside() must create it itself.
class NotesRoot {
 public:
  std::filesystem::path root() const { return tmp_.path() / "notes"; }
  std::filesystem::path outside() const { return tmp_.path() / "outside"; }

  void put(const std::string& rel, const std::string& bytes) const {
    auto p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(root() / rel); }
  // A missing file reads as an empty string; use has() to tell the two apart.
  std::string get(const std::string& rel) const {
    std::ifstream in(root() / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  bool has(const std::string& rel) const {
    // lstat looks at a link itself, so a dangling link counts as present.
    struct stat st{};
    return ::lstat((root() / rel).c_str(), &st) == 0;
  }
  // Sets the last-write time in milliseconds since 1970 (negative: before).
  void set_mtime(const std::string& rel, long long ms) const {
    struct timeval tv[2];
    // Rounds down so that the microseconds stay positive: -1 ms becomes second -1 plus 999000
    // microseconds.
    tv[0].tv_sec = tv[1].tv_sec = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    tv[0].tv_usec = tv[1].tv_usec = ((ms % 1000 + 1000) % 1000) * 1000;
    ::lutimes((root() / rel).c_str(), tv);
  }

 private:
  tavix::testing::TempDir tmp_;
};

}  // namespace tavix::notes::testing

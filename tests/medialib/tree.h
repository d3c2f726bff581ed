// Generated media trees for the library's tests: files with chosen times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavix::medialib::testing {

// Creates `path` (and its folders) holding `bytes` bytes, last written at
// `mtime` seconds since 1970.
inline void put_file(const std::filesystem::path& path, std::int64_t mtime, size_t bytes = 0) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (bytes) (void)::ftruncate(fd, static_cast<off_t>(bytes));
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::futimens(fd, times);
  ::close(fd);
}

// A temporary folder in memory where the machine has one (/dev/shm), for
// trees of many files; removed afterwards.
class MemoryDir {
 public:
  MemoryDir() {
    std::error_code ec;
    auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                              : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "tavix-media-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~MemoryDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavix::medialib::testing

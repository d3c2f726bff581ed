#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace tavix {
namespace fs = std::filesystem;

FileRead read_file(const fs::path& path) {
  FileRead r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      r.status = ReadStatus::NotFound;
    } else {
      r.error = std::strerror(errno);
    }
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.error = "is a directory";
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = std::strerror(errno);
      r.bytes.clear();
      ::close(fd);
      return r;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  r.status = ReadStatus::Ok;
  return r;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, const WriteOptions& opts) {
  static std::atomic<unsigned> seq{0};
  fs::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return err(ec.message());
  }
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(seq.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opts.mode);
  if (fd < 0) return err(std::strerror(errno));
  // Keep the mode of a file being replaced only when it is stricter.
  ::fchmod(fd, opts.mode);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (opts.fsync && ::fsync(fd) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return err(e);
  }
  if (::close(fd) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err(e);
  }
  return {};
}

bool keep_aside_bad(const fs::path& path, std::string_view tag, std::string_view reason) {
  fs::path bad = path;
  bad += ".bad";
  if (::rename(path.c_str(), bad.c_str()) != 0) {
    log_line(tag, "cannot keep " + path.string() + " aside: " + std::strerror(errno));
    return false;
  }
  log_line(tag, path.filename().string() + " unreadable (" + std::string(reason) + "); kept as " +
                    bad.filename().string());
  return true;
}

}  // namespace tavix

/*
 * Turns the start of a regular file into text, or only reports it as binary. The path is checked
 * before opening and the descriptor again afterwards; then at most kPreviewMaxBytes are read,
 * searched for a NUL byte and decoded. Failures come back as translated messages, and an opened
 * descriptor is closed on every way out.
 */
#include "filesearch/preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "filesearch/ansi_text.h"
#include "i18n/i18n.h"

namespace tavix::filesearch {
namespace {

std::string sys_text(int code) { return std::generic_category().message(code); }

}  // namespace

Result<TextPreview> preview_text_file(const std::string& path, std::string_view codeset) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(tr_fmt("读取失败：{e}", {{"e", sys_text(errno)}}));
  if (!S_ISREG(st.st_mode)) return err(tr("不是文件"));
  // Without O_NONBLOCK, opening a FIFO that has no writer would block. O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return err(tr_fmt("打开失败：{e}", {{"e", sys_text(errno)}}));
  // The path may have been replaced between the two looks.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return err(tr("不是文件"));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string bytes;
  std::size_t want = size < kPreviewMaxBytes ? static_cast<std::size_t>(size) : kPreviewMaxBytes;
  bytes.resize(want < 65536 ? 65536 : want);
  std::size_t n = 0;
  while (n < kPreviewMaxBytes) {
    // The buffer starts at 64 KiB or more, so a file that reports size 0 but has content is still
    // read; it doubles up to the cap.
    if (n == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPreviewMaxBytes));
    ssize_t r = ::read(fd, bytes.data() + n, bytes.size() - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the code is saved first.
      int code = errno;
      ::close(fd);
      return err(tr_fmt("读取失败：{e}", {{"e", sys_text(code)}}));
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  ::close(fd);
  bytes.resize(n);
  TextPreview out;
  out.size = size;
  std::size_t scan = n < kPreviewBinaryScan ? n : kPreviewBinaryScan;
  if (std::memchr(bytes.data(), 0, scan) != nullptr) {
    out.binary = true;
    return out;
  }
  out.truncated = n < size;
  out.text = preview_text_from_bytes(bytes, out.truncated,
                                     [&](std::string_view b) { return decode_ansi_text(b, codeset, out.truncated); });
  return out;
}

}  // namespace tavix::filesearch

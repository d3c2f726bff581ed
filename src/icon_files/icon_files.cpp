/*
 * Turns arbitrary text into a file name that Windows would accept too, and stores icon bytes under
 * it without overwriting a file. unique_icon_file uses its base as given, so callers pass it
 * through icon_base_name first.
 */
#include "icon_files/icon_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fileio.h"
#include "i18n/i18n.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::icon_files {
namespace {

namespace fs = std::filesystem;

bool removed_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

void cut_trailing_dots_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

bool reserved_device(std::string_view head) {
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  std::string up = text::ascii_upper(head);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  // COM1 to COM9 and LPT1 to LPT9 are reserved; COM0 and COM10 are not matched.
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::string lower_extension(const fs::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension, so ".ico" has none.
  if (dot == std::string::npos || dot == 0) return {};
  return text::ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string icon_base_name(std::string_view stem) {
  std::string kept;
  for (std::size_t i = 0; i < stem.size();) {
    text::Utf8Step st = text::utf8_decode_at(stem, i);
    if (!removed_char(st.cp)) text::utf8_append(kept, st.cp);
    i += st.len;
  }
  cut_trailing_dots_spaces(kept);
  kept = std::string(text::utf8_first_chars(kept, kMaxBaseChars));
  // Needed a second time, because the cut to length may leave a dot or space at the end.
  cut_trailing_dots_spaces(kept);
  if (kept.empty()) return "icon";
  std::size_t dot = kept.find('.');
  // The part before the first dot decides: "con.old" becomes "con_.old" and "NUL" becomes "NUL_".
  // This comes after the cut, so the name may be one character over the limit.
  if (reserved_device(std::string_view(kept).substr(0, dot))) {
    if (dot == std::string::npos) kept += '_';
    else kept.insert(dot, "_");
  }
  return kept;
}

// Tries base.ico, base-2.ico, base-3.ico and so on. A taken name whose file already holds the same
// bytes is answered as it is, so repeated extraction adds no copies.
Result<fs::path> unique_icon_file(const fs::path& folder, std::string_view base, std::string_view bytes) {
  for (int n = 1; n <= kMaxIconNameCandidates; ++n) {
    std::string name(base);
    if (n > 1) name += "-" + std::to_string(n);
    name += ".ico";
    fs::path candidate = folder / name;
    // O_EXCL makes the test for existence and the creation one step, so a file that appears
    // meanwhile is not overwritten.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      int e = errno;
      if (e != EEXIST) return err(tr_fmt("无法写入图标文件：{e}", {{"e", errno_text(e)}}));
      // One byte more than expected is enough to tell a longer file from an equal one.
      FileRead existing = read_file(candidate, bytes.size() + 1);
      if (existing.status == ReadStatus::Ok && existing.bytes == bytes) return candidate;
      continue;
    }
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so EIO stands in and the loop ends.
        failure = w < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    // Closing can report a late write error; an earlier failure takes precedence over it.
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
    // The partial file is removed, or it would occupy the name with incomplete bytes.
    if (failure != 0) {
      ::unlink(candidate.c_str());
      return err(tr_fmt("无法写入图标文件：{e}", {{"e", errno_text(failure)}}));
    }
    return candidate;
  }
  return err(tr_fmt("「{name}」的图标文件名重名太多，无法写入", {{"name", base}}));
}

}  // namespace tavix::icon_files

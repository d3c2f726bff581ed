#include "sites/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "text/ascii.h"
#include "text/utf8.h"

namespace tavix::sites {

namespace fs = std::filesystem;

std::string download_base_name(std::string_view suggested) {
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name(suggested);
  for (char& c : name)
    if (c == '\0') c = '_';
  if (name.empty() || name == "." || name == "..") return "download";
  if (name[0] == '.') name[0] = '_';
  return name;
}

std::string numbered_name(std::string_view name, int n, std::size_t max_bytes) {
  std::string_view stem = name, ext;
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    // "archive.tar.gz" becomes "archive (1).tar.gz", not "archive.tar (1).gz".
    std::size_t tar = dot >= 4 ? dot - 4 : std::string_view::npos;
    if (tar != std::string_view::npos && tar != 0 && text::iequals_ascii(name.substr(tar, 4), ".tar")) dot = tar;
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string suffix = n > 0 ? " (" + std::to_string(n) + ")" : std::string();
  if (suffix.size() + ext.size() >= max_bytes) {  // an "extension" that is most of the name
    stem = name;
    ext = {};
  }
  std::size_t room = max_bytes > suffix.size() + ext.size() ? max_bytes - suffix.size() - ext.size() : 1;
  if (stem.size() > room) stem = text::utf8_drop_cut_tail(stem.substr(0, room));
  std::string out(stem);
  out += suffix;
  out += ext;
  return out;
}

Result<fs::path> create_download_file(const fs::path& folder, std::string_view suggested,
                                      const std::vector<std::string>& beside) {
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows in the creation below
  std::string base = download_base_name(suggested);
  std::size_t longest = 0;
  for (const std::string& b : beside) {
    longest = std::max(longest, b.size());
    // A download named like another's working file would be taken over by it.
    if (!b.empty() && base.size() > b.size() && base.ends_with(b)) base[base.size() - b.size()] = '_';
  }
  std::size_t max_bytes = kMaxFileNameBytes > longest + 1 ? kMaxFileNameBytes - longest : 1;
  for (int n = 0; n <= kMaxDownloadNumber; ++n) {
    fs::path p = folder / numbered_name(base, n, max_bytes);
    bool beside_taken = false;
    for (const std::string& b : beside) {
      fs::path q = p;
      q += b;
      fs::file_type t = fs::symlink_status(q, ec).type();
      if (t == fs::file_type::none) return err(q.string() + ": " + ec.message());
      if (t != fs::file_type::not_found) beside_taken = true;
    }
    if (beside_taken) continue;
    // O_EXCL: a name that exists, even as a dangling link, is someone
    // else's; the creation is the check, so no file can slip in between.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST) return err(p.string() + ": " + std::strerror(errno));
  }
  return err("every name for " + base + " in " + folder.string() + " is taken");
}

}  // namespace tavix::sites

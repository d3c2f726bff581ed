/*
 * Turns an icon reference written as text into a path on this machine, and that path into bytes, a
 * preview or a normalised text. The form of the reference is chosen by its prefix, each form has
 * its own route to a path, and one shared tail checks the file and reads it. The preview builds on
 * that read, while normalising asks only whether the text counts as local. Failures come back as
 * none or an empty string, without a reason.
 */
#include "icon/local_ref.h"

#include <system_error>

#include "core/fileio.h"
#include "icon/cache.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "url/url.h"

namespace tavix::icon {
namespace fs = std::filesystem;
namespace {

bool is_relative_ref(std::string_view t) { return t.starts_with("icons/") || t.starts_with("icons\\"); }

bool is_file_url(std::string_view t) { return t.size() >= 6 && text::starts_with_ascii_nocase(t, "file:"); }

// The path a file URL names on this machine: only a local host.
std::optional<fs::path> file_url_path(std::string_view t) {
  auto u = url::parse(t);
  if (!u.ok() || u->scheme() != "file") return std::nullopt;
  if (!u->hostname.empty() && u->hostname != "localhost") return std::nullopt;
  std::string p = url::percent_decode(u->pathname);
  // Checked after decoding, because "%00" becomes a NUL byte only there, and a NUL would cut the
  // path short in the system call.
  if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(p);
}

// "icons\a\b.png" -> program folder / icons / a / b.png; none with "..".
std::optional<fs::path> relative_path(std::string_view t, const std::optional<fs::path>& program_folder) {
  if (!program_folder) return std::nullopt;
  fs::path out = *program_folder;
  size_t start = 0;
  // With "icons\a.png" the segments are "icons" and "a.png". A trailing separator leaves one empty
  // segment at start == size, which is skipped below.
  while (start <= t.size()) {
    size_t end = t.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = t.size();
    std::string_view seg = t.substr(start, end - start);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<fs::path> program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool is_local_ref(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return false;
  if (t.size() >= 6 && (is_relative_ref(t) || is_file_url(t))) return true;
  if (t[0] != '/') return false;
  if (text::ends_with_ascii_nocase(t, ".ico")) return true;
  std::error_code ec;
  // The error_code form makes an unreadable or missing path answer false instead of throwing.
  return fs::is_regular_file(fs::path(std::string(t)), ec);
}

std::optional<std::string> read_local_icon(std::string_view text, const std::optional<fs::path>& program_folder) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  std::optional<fs::path> path;
  if (is_file_url(t))
    path = file_url_path(t);
  else if (t[0] == '/')
    path = fs::path(std::string(t));
  else if (is_relative_ref(t))
    path = relative_path(t, program_folder);
  if (!path) return std::nullopt;
  std::error_code ec;
  // Keeps directories, devices and pipes from being opened; reading a pipe could block.
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  FileRead r = read_file(*path, kMaxLocalIconBytes);
  if (r.status != ReadStatus::Ok || r.bytes.size() < kMinLocalIconBytes) return std::nullopt;
  return std::move(r.bytes);
}

std::string icon_preview(std::string_view src, const std::optional<fs::path>& program_folder) {
  auto bytes = read_local_icon(src, program_folder);
  if (!bytes) return {};
  auto mime = icon_image_mime(*bytes);
  if (!mime) return {};
  return icon_data_url(*mime, *bytes);
}

std::string normalize_icon_ref(std::string_view text) {
  std::string t(text::trim(text));
  if (t.empty()) return t;
  if ((t.size() >= 11 && text::starts_with_ascii_nocase(t, "data:image/")) || is_local_ref(t) ||
      t.find("://") != std::string::npos)
    return t;
  return "https://" + t;
}

}  // namespace tavix::icon

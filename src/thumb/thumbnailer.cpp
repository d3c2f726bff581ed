/*
 * Finds a ready thumbnail in the desktop's cache, or the external program that can make one. Entry
 * files are parsed into a list, the list is searched by MIME type, the chosen Exec line is
 * expanded into arguments, and those are run under a time limit. Cached pictures are accepted only
 * when the modification time stored in the PNG matches the source's. The functions share no
 * mutable state; each works from what its caller passes in.
 */
#include "thumb/thumbnailer.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/fileio.h"
#include "core/spawn.h"
#include "text/trim.h"
#include "thumb/md5.h"

namespace tavix::thumb {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxThumbnailerFile = 64 * 1024;
constexpr std::uintmax_t kMaxCachedThumbnail = 16 * 1024 * 1024;
constexpr std::size_t kMaxPngChunks = 4096;

// The slash counts as unreserved here so that a path keeps its separators in the URI.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Reads a big-endian number; the caller must make sure that four bytes exist at that offset.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// A name containing a slash is tested as a path and PATH is not consulted. Otherwise each
// directory is tried in order, and empty PATH entries are skipped instead of standing for the
// current directory.
bool executable_in_path(const std::string& name, std::string_view path_env) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  std::size_t start = 0;
  while (start <= path_env.size()) {
    std::size_t colon = path_env.find(':', start);
    std::string_view dir = path_env.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!dir.empty()) {
      std::string full = std::string(dir) + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return false;
}

std::optional<Thumbnailer> read_thumbnailer(const fs::path& file, std::string_view path_env) {
  FileRead r = read_file(file, kMaxThumbnailerFile);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  Thumbnailer t;
  t.file = file;
  std::string try_exec;
  bool in_group = false;
  std::string_view text = r.bytes;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches reading off again, so an Exec key in a different group is
      // not picked up.
      in_group = line == "[Thumbnailer Entry]";
      continue;
    }
    if (!in_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = text::trim(line.substr(0, eq));
    std::string_view value = text::trim(line.substr(eq + 1));
    // A repeated Exec or TryExec replaces the earlier value, while a repeated MimeType adds to the
    // list.
    if (key == "Exec") t.exec = value;
    else if (key == "TryExec") try_exec = value;
    else if (key == "MimeType") {
      std::size_t s = 0;
      while (s < value.size()) {
        std::size_t semi = value.find(';', s);
        std::string_view m = value.substr(s, semi == std::string_view::npos ? std::string_view::npos : semi - s);
        if (!m.empty()) t.mime_types.emplace_back(m);
        if (semi == std::string_view::npos) break;
        s = semi + 1;
      }
    }
  }
  // An entry is usable only with both a command and at least one type; a TryExec that cannot be
  // found rules it out as well.
  if (t.exec.empty() || t.mime_types.empty()) return std::nullopt;
  if (!try_exec.empty() && !executable_in_path(try_exec, path_env)) return std::nullopt;
  return t;
}

}  // namespace

std::string file_uri(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> png_text(std::string_view png, std::string_view key) {
  if (png.size() < 8 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n") return std::nullopt;
  std::size_t at = 8;
  // Twelve bytes are the length, type and checksum of an empty chunk. Requiring them here keeps
  // the subtraction below from wrapping, and the chunk count bounds the walk through a file of
  // many tiny chunks.
  for (std::size_t n = 0; n < kMaxPngChunks && at + 12 <= png.size(); ++n) {
    std::uint32_t len = be32(png, at);
    std::string_view type = png.substr(at + 4, 4);
    if (len > png.size() - at - 12) return std::nullopt;
    if (type == "tEXt") {
      std::string_view data = png.substr(at + 8, len);
      std::size_t nul = data.find('\0');
      if (nul != std::string_view::npos && data.substr(0, nul) == key) return std::string(data.substr(nul + 1));
    }
    if (type == "IEND") break;
    // Steps over the checksum without verifying it.
    at += 12 + len;
  }
  return std::nullopt;
}

std::optional<fs::path> cached_desktop_thumbnail(const fs::path& cache, std::string_view uri, long long mtime) {
  if (cache.empty()) return std::nullopt;
  fs::path file = cache / "x-large" / (md5_hex(uri) + ".png");
  FileRead r = read_file(file, kMaxCachedThumbnail);
  if (r.status != ReadStatus::Ok) return std::nullopt;
  auto stamp = png_text(r.bytes, "Thumb::MTime");
  // The stamp is compared as text, so a missing one, a fractional one or one with leading zeros
  // counts as stale.
  if (!stamp || *stamp != std::to_string(mtime)) return std::nullopt;
  return file;
}

std::vector<Thumbnailer> find_thumbnailers(const std::vector<fs::path>& data_dirs, std::string_view path_env) {
  std::vector<Thumbnailer> out;
  for (const auto& d : data_dirs) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(d / "thumbnailers", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".thumbnailer") files.push_back(it->path());
    // Directory iteration has no defined order. Sorting makes the result repeatable, and since the
    // lookup takes the first match, earlier directories and then earlier file names win.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      if (auto t = read_thumbnailer(f, path_env)) out.push_back(std::move(*t));
  }
  return out;
}

// The match is exact and case-sensitive. The result points into the given vector, so it is valid
// only while that vector lives unchanged.
const Thumbnailer* thumbnailer_for(const std::vector<Thumbnailer>& all, std::string_view mime) {
  for (const auto& t : all)
    for (const auto& m : t.mime_types)
      if (m == mime) return &t;
  return nullptr;
}

// Splitting and filling happen in one pass, so blanks inside a filled-in value never split an
// argument: "tool -s %s %i" with size 256 and input "/a b.png" gives "tool", "-s", "256" and "/a
// b.png".
std::optional<std::vector<std::string>> exec_argv(std::string_view exec, std::string_view input,
                                                  std::string_view uri, std::string_view output, int size) {
  std::vector<std::string> args;
  std::string cur;
  // have records that an argument has begun even if its text is empty, so "" in quotes still
  // yields an empty argument.
  bool have = false, quoted = false;
  // A field code's text; an unknown code gives nothing.
  auto fill = [&](char f) {
    if (f == 'i') cur += input;
    else if (f == 'u') cur += uri;
    else if (f == 'o') cur += output;
    else if (f == 's') cur += std::to_string(size);
    else if (f == '%') cur.push_back('%');
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      // A backslash escapes the next character only inside quotes; outside them it is an ordinary
      // character.
      if (c == '\\' && i + 1 < exec.size()) {
        cur.push_back(exec[++i]);
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size()) {
        // Field codes are filled inside quotes too.
        fill(exec[++i]);
      } else {
        cur.push_back(c);
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (have) args.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      cur.clear();
      have = false;
    } else if (c == '"') {
      quoted = have = true;
    } else if (c == '%' && i + 1 < exec.size()) {
      fill(exec[++i]);
      have = true;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (quoted) return std::nullopt;
  if (have) args.push_back(std::move(cur));
  if (args.empty()) return std::nullopt;
  return args;
}

// Finished says only that the child has ended: its exit status is not examined, so success has to
// be judged by other means, such as the output file.
RunOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  SpawnOptions how;
  how.search_path = true;
  // Its own process group: the kill at the time limit reaches what it started.
  how.own_group = true;
  auto spawned = spawn_child(ArgVector(argv), how);
  if (!spawned.ok()) return RunOutcome::FailedToStart;
  pid_t pid = spawned.value();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return RunOutcome::Finished;
    // With any error but an interruption there is no child left to wait for, so polling stops.
    if (w < 0 && errno != EINTR) return RunOutcome::Finished;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      // The killed child is still reaped, or it would remain as a zombie; the wait is repeated
      // when a signal interrupts it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return RunOutcome::TimedOut;
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles from 2 ms through 4, 8 and 16 to 32 and stays there: quick programs are
    // noticed early and slow ones cost few wake-ups.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

}  // namespace tavix::thumb

#include "core/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "core/fileio.h"
#include "core/log.h"

namespace tavix {
namespace fs = std::filesystem;
namespace {

fs::path home() {
  const char* h = std::getenv("HOME");
  return h && *h ? fs::path(h) : fs::path("/tmp");
}

fs::path env_or(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return fallback;
}

std::string octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777u);
  return buf;
}

// Takes the group's and others' bits off what `path` leads to when it is of
// the kind asked for (a folder, or a regular file) and carries any: sets
// `mode`. True when it changed something.
bool make_private(const fs::path& path, bool folder, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  const unsigned was = static_cast<unsigned>(st.st_mode) & 07777u;
  if ((was & 077u) == 0) return false;
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    log_line("paths", path.string() + " is open to other users (" + octal(was) + ") and cannot be made private: " +
                          std::strerror(errno));
    return false;
  }
  // A file system without modes (a FAT stick) accepts the call and keeps
  // its own: that is no correction.
  if (::stat(path.c_str(), &st) == 0 && (static_cast<unsigned>(st.st_mode) & 077u) != 0) {
    log_line("paths", path.string() + " is open to other users (" + octal(was) +
                          ") and its file system keeps it so");
    return false;
  }
  log_line("paths", path.string() + " was open to other users (" + octal(was) + "); now " + octal(mode));
  return true;
}

// The secret files of one kind in their folder, with their copies.
int secure_secret(const Paths& paths, const SecretFile& f) {
  const fs::path& base = folder_of(paths, f);
  if (base.empty()) return 0;
  const std::string_view name = f.name;
  const auto slash = name.rfind('/');
  const std::string prefix(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1));
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(base / prefix, ec), end; !ec && it != end; it.increment(ec)) {
    if (!names_secret(prefix + it->path().filename().string(), f)) continue;
    if (make_private(it->path(), false, kSecretFileMode)) ++n;
  }
  return n;
}

}  // namespace

fs::path roaming_base() { return env_or("XDG_CONFIG_HOME", home() / ".config"); }
fs::path local_base() { return env_or("XDG_DATA_HOME", home() / ".local" / "share"); }

fs::path config_dir() { return env_or("TAVIX_CONFIG_DIR", roaming_base() / kAppId); }
fs::path local_dir() { return env_or("TAVIX_LOCAL_DIR", local_base() / kAppId); }

Paths environment_paths() { return Paths{config_dir(), local_dir()}; }

const fs::path& folder_of(const Paths& paths, const SecretFile& f) {
  return f.folder == DataFolder::Config ? paths.config : paths.local;
}

bool names_secret(std::string_view name, const SecretFile& f) {
  if (name == f.name) return true;
  if (name.size() <= f.name.size() || !name.starts_with(f.name)) return false;
  const char next = name[f.name.size()];
  return (next == '.' || next == '-') && name.find('/', f.name.size()) == std::string_view::npos;
}

int secure_data_folders(const Paths& paths) {
  int n = 0;
  for (const fs::path* dir : {&paths.config, &paths.local}) {
    if (dir->empty()) continue;
    // A folder made here is private from its first moment; one that exists
    // keeps its contents and loses only the others' access.
    if (auto ec = make_folders(*dir, kPrivateFolderMode)) {
      log_line("paths", "cannot create " + dir->string() + ": " + ec.message());
      continue;
    }
    if (make_private(*dir, true, kPrivateFolderMode)) ++n;
  }
  for (const SecretFile& f : kSecretFiles) n += secure_secret(paths, f);
  return n;
}

}  // namespace tavix

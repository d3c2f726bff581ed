#include "core/paths.h"

#include <cstdlib>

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

}  // namespace

fs::path roaming_base() { return env_or("XDG_CONFIG_HOME", home() / ".config"); }
fs::path local_base() { return env_or("XDG_DATA_HOME", home() / ".local" / "share"); }

fs::path config_dir() { return env_or("TAVIX_CONFIG_DIR", roaming_base() / kAppId); }
fs::path local_dir() { return env_or("TAVIX_LOCAL_DIR", local_base() / kAppId); }

Paths environment_paths() { return Paths{config_dir(), local_dir()}; }

}  // namespace tavix

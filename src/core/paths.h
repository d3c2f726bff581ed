// Where the program keeps its files. The roaming configuration folder and the
// local data folder of the Windows layout map to the XDG config and data
// folders; TAVIX_CONFIG_DIR and TAVIX_LOCAL_DIR override both (tests, portable runs).
#pragma once

#include <filesystem>

namespace tavix {

inline constexpr const char* kAppId = "app.tavix.dock";

// The two folders the program keeps its files in. The program object is
// built with one; everything that reads or writes a file of the program
// takes it from there, so a test points a whole program at a temporary
// folder without touching the environment.
struct Paths {
  std::filesystem::path config;  // prefs.json, items.json, vault.json, …
  std::filesystem::path local;   // caches, the web view profile, …
};

// The folders as the environment names them (config_dir(), local_dir()).
Paths environment_paths();

// "$XDG_CONFIG_HOME/app.tavix.dock" (default ~/.config/app.tavix.dock).
std::filesystem::path config_dir();
// "$XDG_DATA_HOME/app.tavix.dock" (default ~/.local/share/app.tavix.dock).
std::filesystem::path local_dir();

// The parents that hold an application's folder, used by the profile
// migration to find the older identifier's folders.
std::filesystem::path roaming_base();
std::filesystem::path local_base();

}  // namespace tavix

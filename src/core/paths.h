// Where the program keeps its files. The roaming configuration folder and the
// local data folder of the Windows layout map to the XDG config and data
// folders; TAVIX_CONFIG_DIR and TAVIX_LOCAL_DIR override both (tests, portable runs).
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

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

// The files that hold a credential, the one list of them: start-up keeps
// them and their folders private (secure_data_folders), the phone server
// refuses to serve them, and the settings page's data-folder list names its
// rows of them from here. Every writer of one writes it with
// write_secret_file() (core/fileio.h) or its options.
enum class DataFolder { Config, Local };

struct SecretFile {
  DataFolder folder;
  std::string_view name;  // inside the folder; "sites/…" is in a sub-folder
  // Written by the program; the cookie store is the web engine's own.
  bool ours = true;
  // A row of the settings page's data-folder list (conf/conf.cpp).
  bool listed = true;
};

inline constexpr SecretFile kPrefsFile{DataFolder::Config, "prefs.json"};   // the sync key
inline constexpr SecretFile kVaultFile{DataFolder::Config, "vault.json"};   // the password vault
inline constexpr SecretFile kAgentFile{DataFolder::Local, "agent.json"};    // the agent API's token
inline constexpr SecretFile kPhoneFile{DataFolder::Local, "phone.json"};    // the phone pairing token
inline constexpr SecretFile kMediaWebFile{DataFolder::Local, "mediaweb.json", true, false};  // the password hash
inline constexpr SecretFile kCookieStore{DataFolder::Local, "sites/cookies.sqlite", false, false};  // site logins

inline constexpr std::array<SecretFile, 6> kSecretFiles{kPrefsFile,    kVaultFile,    kAgentFile,
                                                        kPhoneFile,    kMediaWebFile, kCookieStore};

// The folder of the two that holds `f`.
const std::filesystem::path& folder_of(const Paths& paths, const SecretFile& f);

// Whether `name` (a path inside the secret's folder, "/"-separated) is the
// secret file or a copy of it that holds the same secret: a temp file of a
// write ("<name>.tmp<pid>.<n>", "vault.json.tmp"), a damaged one kept aside
// ("<name>.bad", "<name>.bad.1") or a journal ("<name>-wal").
bool names_secret(std::string_view name, const SecretFile& f);

// Start-up: makes the two folders (and missing parents) readable by their
// owner only (0700) and takes the group's and others' bits off folders and
// secret files (and their copies) that carry them, setting 0700 and 0600,
// one log line per correction. A folder or file that is missing, or that
// cannot be changed, is left as it is (the latter logged). Returns how many
// it corrected.
int secure_data_folders(const Paths& paths);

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

// The skill folder "tavixdock" in an agent's skills folder: its four files
// (SKILL.md, dock.py, the dock.cmd launcher, the marker .tavixdock.json),
// the checks that keep the program out of folders it cannot prove its own,
// install and uninstall.
//
// A symbolic link is never followed to write: the guard looks at the path
// itself (lstat), and an uninstall removes a link inside the folder, not
// what it points to.
//
// Threads: every function is safe from any thread and locks nothing; two
// commands for one agent are not excluded against each other (the page
// disables its buttons while one runs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "skill/agents.h"

namespace tavix::skill {

inline constexpr std::string_view kSkillFolder = "tavixdock";
inline constexpr std::string_view kMarkerFile = ".tavixdock.json";

struct Marker {
  std::string version;
  std::string sha;
  std::uint64_t installedAt = 0;  // ms since the Unix epoch
  friend bool operator==(const Marker&, const Marker&) = default;
};

// The marker file's text (pretty JSON, no final line feed) and its strict
// reading (a repeated key, trailing text or a byte-order mark: unreadable).
std::string marker_text(const Marker& m);
Result<Marker> read_marker(std::string_view text);

struct MarkerCheck {
  enum class Kind { None, Conflict, Found } kind = Kind::None;
  std::string conflict;  // Conflict
  Marker marker;         // Found
};

Status skill_dir_guard(const std::filesystem::path& path, std::string_view what);
MarkerCheck skill_marker_check(const std::filesystem::path& folder);
// Creates or replaces the whole file; `mode` is set on it whatever it had.
Status skill_write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// dock.cmd in an installed skill folder that holds the carried launcher's
// bytes but lost its execute bit (a copied or synced folder) gets 0755
// back. A foreign dock.cmd, or a failure, leaves everything as it is.
void restore_launcher_mode(const std::filesystem::path& folder);

struct InstallFacts {
  std::string version;        // the program's version text
  std::uint64_t now_ms = 0;   // the marker's installedAt
};

Result<std::string> install_skill_into(const SkillEnv& e, std::string_view agent_id, const InstallFacts& facts);
Result<std::string> uninstall_skill_from(const SkillEnv& e, std::string_view agent_id);

}  // namespace tavix::skill

// A skill environment in a temporary folder: a home, PATH entries and the
// agents' variables as a table, never the process's own environment.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "skill/agents.h"
#include "support/temp_dir.h"

namespace tavix::testing {

struct SkillRig {
  TempDir dir;
  std::map<std::string, std::string> vars;

  // The folder is not created here, so a rig starts as a machine without any agent until mkdir or
  // write adds one.
  std::filesystem::path home() const { return dir.path() / "home"; }
  skill::SkillEnv env() const {
    // The lookup owns a copy of the table, so it stays valid after the rig and does not see later
    // changes to vars.
    auto v = vars;
    return skill::SkillEnv{home(), [v](std::string_view name) -> std::optional<std::string> {
                             auto it = v.find(std::string(name));
                             if (it == v.end()) return std::nullopt;
                             return it->second;
                           }};
  }
  // rel counts from the temporary root and not from the home, hence paths like "home/.claude".
  std::filesystem::path mkdir(const std::string& rel) const {
    auto p = dir.path() / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  static void write(const std::filesystem::path& p, const std::string& bytes, unsigned mode = 0644) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    ::chmod(p.c_str(), mode);
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // lstat looks at a link itself and not at its target. If it fails, the zeroed struct makes the
  // result 0.
  static unsigned mode(const std::filesystem::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

// Returns a reference into the given vector. With a temporary vector the caller has to copy the
// row in the same statement, as auto does. An unknown id gives a shared empty row, so the test
// fails on its values and does not crash.
inline const skill::AgentInfo& row_of(const std::vector<skill::AgentInfo>& all, const std::string& id) {
  for (const auto& a : all)
    if (a.id == id) return a;
  static skill::AgentInfo none;
  return none;
}

}  // namespace tavix::testing

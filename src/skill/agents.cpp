/*
 * Finds which agents the machine has and the state of the skill in each one's folder, and writes
 * the answer as JSON. A fixed table drives it: detect_agent turns one row into an AgentInfo, first
 * from the agent's folder or its programs on PATH, then from the marker that skill_marker_check
 * reads. detect_agents runs it over the whole table and afterwards settles the shared row, which
 * depends on the others.
 */
#include "skill/agents.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "skill/install.h"
#include "skill/texts.h"

namespace tavix::skill {
namespace fs = std::filesystem;

// The table is built on the first call and never changes, so a pointer to a row, as agent_by_id
// gives, stays valid while the program runs.
const std::vector<AgentRow>& agent_rows() {
  static const std::vector<AgentRow> rows = {
      {"claude", "Claude Code", "CLAUDE_CONFIG_DIR", ".claude/skills", ".claude", {"claude"}, false},
      {"workbuddy", "WorkBuddy", "WORKBUDDY_CONFIG_DIR", ".workbuddy/skills", ".workbuddy", {}, false},
      {"pi", "Pi Agent", "PI_CODING_AGENT_DIR", ".pi/agent/skills", ".pi", {"pi"}, false},
      {"hermes", "Hermes", "HERMES_HOME", ".hermes/skills", ".hermes", {}, false},
      {"dsh", "DeepSeek Harness", "DSH_HOME", ".dsh/skills", ".dsh", {}, false},
      {"agents", "共用目录（.agents）", "", ".agents/skills", ".agents", {}, true},
  };
  return rows;
}

fs::path home_folder(const EnvLookup& env) {
  if (env) {
    auto h = env("HOME");
    if (h && !h->empty()) return fs::path(*h);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the account has no entry, with found left null, so both are
  // tested. pw_dir points into buf and is copied into the path before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return fs::path("/");
}

namespace {

// A variable that is unset and one that is set to nothing both give "", which the callers take as
// "use the folder under home".
std::string config_value(const SkillEnv& e, const AgentRow& row) {
  if (row.config_env.empty() || !e.env) return {};
  auto v = e.env(row.config_env);
  return v ? *v : std::string();
}

// stat follows links, so a link whose target is gone counts as missing.
bool exists_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// A program the user may run: a regular file after links, with execute
// permission for this user.
bool runnable_file(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first PATH entry holding `name`, entries split at ":" with empty ones
// skipped.
std::optional<fs::path> find_on_path(std::string_view path, std::string_view name) {
  size_t at = 0;
  // "<=" lets the step past the last entry end the loop. For "/a::/b" (size 6) at is 0, then 3
  // (empty, skipped), then 4, then 7, which stops it.
  while (at <= path.size()) {
    size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view entry = path.substr(at, end - at);
    if (!entry.empty()) {
      fs::path cand = fs::path(std::string(entry)) / std::string(name);
      if (runnable_file(cand)) return cand;
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string join_bins(const std::vector<std::string>& bins) {
  std::string out;
  for (const auto& b : bins) {
    if (!out.empty()) out += " / ";
    out += b;
  }
  return out;
}

}  // namespace

fs::path agent_home_dir(const SkillEnv& e, const AgentRow& row) {
  std::string v = config_value(e, row);
  if (!v.empty()) return fs::path(v);
  return e.home / row.home_dir;
}

// The agent's variable replaces the whole base, not just the home part. With home /h the "pi" row
// gives /h/.pi/agent/skills; with its variable set to /x it gives /x/skills.
fs::path agent_skills_dir(const SkillEnv& e, const AgentRow& row) {
  std::string v = config_value(e, row);
  if (!v.empty()) return fs::path(v) / "skills";
  return e.home / row.skills_path;
}

AgentInfo detect_agent(const SkillEnv& e, const AgentRow& row) {
  AgentInfo a;
  a.id = row.id;
  a.name = tr(row.name);
  a.shared = row.shared;
  fs::path home = agent_home_dir(e, row);
  fs::path skill_dir = agent_skills_dir(e, row) / std::string(kSkillFolder);
  a.dir = agent_skills_dir(e, row).string();
  a.skillDir = skill_dir.string();

  if (exists_following(home)) {
    a.detected = true;
  } else {
    // PATH is searched only when the agent's folder is missing, and a row without bins can be
    // detected by its folder alone.
    std::optional<std::string> path = e.env ? e.env("PATH") : std::nullopt;
    if (path)
      for (const auto& bin : row.bins)
        if (auto hit = find_on_path(*path, bin)) {
          a.detected = true;
          a.reason = tr_fmt("认出来的是 PATH 上的 {path}", {{"path", hit->string()}});
          break;
        }
    if (!a.detected)
      a.reason = row.bins.empty()
                     ? tr_fmt("{path} 不存在", {{"path", home.string()}})
                     : tr_fmt("{path} 不存在，PATH 上也没有 {bins}", {{"path", home.string()}, {"bins", join_bins(row.bins)}});
  }

  // Runs for undetected agents too, so a skill left in place is still reported.
  MarkerCheck check = skill_marker_check(skill_dir);
  switch (check.kind) {
    case MarkerCheck::Kind::Conflict: a.conflict = check.conflict; break;
    case MarkerCheck::Kind::None: break;
    case MarkerCheck::Kind::Found:
      a.installed = true;
      a.version = check.marker.version;
      // Compares the content hash and not the version, so a new version with the same skill text
      // asks for no update.
      a.needsUpdate = check.marker.sha != skill_sha();
      // Replaces a reason set above, such as the PATH hit: the update notice matters more.
      if (a.needsUpdate) a.reason = tr("内置的技能改过了，可以更新");
      // Detection can change the disk here: a launcher that lost its execute permission gets it
      // back.
      restore_launcher_mode(skill_dir);
      break;
  }
  return a;
}

std::vector<AgentInfo> detect_agents(const SkillEnv& e) {
  std::vector<AgentInfo> out;
  bool any_agent = false;
  for (const auto& row : agent_rows()) {
    out.push_back(detect_agent(e, row));
    if (!row.shared && out.back().detected) any_agent = true;
  }
  // The shared folder counts as present once one real agent is found. With only .claude in the
  // home folder, the "agents" row turns detected too; if .agents exists as well, the row was
  // detected already and keeps its own reason.
  if (any_agent)
    for (auto& a : out)
      if (a.shared) {
        if (!a.detected) {
          a.detected = true;
          a.reason = tr("随上面检测到的 Agent 一起可用");
        }
        break;
      }
  return out;
}

Result<const AgentRow*> agent_by_id(std::string_view id) {
  for (const auto& row : agent_rows())
    if (row.id == id) return &row;
  return Error{tr_fmt("不认识的 Agent：{id}", {{"id", id}})};
}

std::string agent_info_json(const AgentInfo& a) {
  nlohmann::ordered_json j;
  j["id"] = a.id;
  j["name"] = a.name;
  j["dir"] = a.dir;
  j["skillDir"] = a.skillDir;
  j["detected"] = a.detected;
  j["reason"] = a.reason;
  j["installed"] = a.installed;
  j["needsUpdate"] = a.needsUpdate;
  j["version"] = a.version;
  j["shared"] = a.shared;
  j["conflict"] = a.conflict;
  // File paths may hold bytes that are not UTF-8. The replace handler swaps them for U+FFFD, where
  // the default one would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string agent_status_json(bool enabled, unsigned port, const std::vector<AgentInfo>& agents,
                              std::string_view version, std::string_view discovery_path) {
  // Quotes and escapes one string as JSON, because the outer object is put together by hand around
  // the finished agent records.
  auto text = [](std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string url = port ? "http://127.0.0.1:" + std::to_string(port) : std::string();
  std::string out = "{\"enabled\":";
  out += enabled ? "true" : "false";
  out += ",\"port\":" + std::to_string(port) + ",\"url\":" + text(url) + ",\"agents\":[";
  for (size_t i = 0; i < agents.size(); ++i) {
    if (i) out += ',';
    out += agent_info_json(agents[i]);
  }
  out += "],\"skillVersion\":" + text(version) + ",\"dir\":" + text(discovery_path) + "}";
  return out;
}

}  // namespace tavix::skill

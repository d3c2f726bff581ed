// Which AI coding agents this machine has and where each keeps its skills.
// Nothing is cached: every answer reads the environment (as given) and the
// file system again.
//
// The environment comes in as a value (SkillEnv): the base folder of the
// profile-relative paths (the user's home) and a lookup for PATH and the
// agents' own variables. The subsystem reads no environment itself.
//
// Threads: every function is safe from any thread; nothing is locked.
// agent_status runs a detection on the main thread, the install commands
// on the worker pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/result.h"

namespace tavix::skill {

struct AgentRow {
  std::string id;
  std::string name;         // shown through tr()
  std::string config_env;   // "" when the agent has none
  std::string skills_path;  // relative to the home folder
  std::string home_dir;     // relative to the home folder
  std::vector<std::string> bins;
  bool shared = false;
};

// The six rows, in the order of detection and of the settings page.
const std::vector<AgentRow>& agent_rows();

struct SkillEnv {
  std::filesystem::path home;  // the base of the profile-relative folders
  EnvLookup env;               // PATH and the agents' variables
};

// HOME when it is set and not empty, else the account's home folder from
// the password database, else "/" (never a relative base).
std::filesystem::path home_folder(const EnvLookup& env);

struct AgentInfo {
  std::string id;
  std::string name;
  std::string dir;
  std::string skillDir;
  bool detected = false;
  std::string reason;
  bool installed = false;
  bool needsUpdate = false;
  std::string version;
  bool shared = false;
  std::string conflict;
};

// The record as agent_status lists it: compact JSON, keys in field order.
std::string agent_info_json(const AgentInfo& a);
// agent_status's answer: {enabled, port, url, agents, skillVersion, dir},
// compact, in that order; `url` is "" when the port is 0.
std::string agent_status_json(bool enabled, unsigned port, const std::vector<AgentInfo>& agents,
                              std::string_view version, std::string_view discovery_path);

std::filesystem::path agent_home_dir(const SkillEnv& e, const AgentRow& row);
std::filesystem::path agent_skills_dir(const SkillEnv& e, const AgentRow& row);

AgentInfo detect_agent(const SkillEnv& e, const AgentRow& row);
std::vector<AgentInfo> detect_agents(const SkillEnv& e);

// The row whose id is exactly `id`, or tr_fmt("不认识的 Agent：{id}").
Result<const AgentRow*> agent_by_id(std::string_view id);

}  // namespace tavix::skill

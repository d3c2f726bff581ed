// agent_status, install_skill and uninstall_skill through the program's
// dispatcher, with the program's environment pointed at a temporary home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/server.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Members are destroyed in reverse order, so the program in rig goes first, while its home folder
// still exists. Declared the other way round, the folder would vanish under a running program.
struct ProgramSkill : ::testing::Test {
  testing::TempDir home;
  std::unique_ptr<testing::ProgramRig> rig;

  void SetUp() override {
    app::ProgramOptions opts;
    // The lambda holds its own copy of the path, because it moves into the program and is called
    // long after SetUp has returned.
    std::string h = home.path().string();
    opts.env = [h](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return h;
      // A PATH without programs keeps a claude installed on the developer's machine from being
      // detected, which would break the refusal test below.
      if (name == "PATH") return std::string("/nonexistent");
      // Variables such as CLAUDE_CONFIG_DIR would lead the program out of the temporary home, so
      // they count as unset here. The rest comes from the real environment.
      if (name.ends_with("_DIR") || name.ends_with("_HOME")) return std::nullopt;
      return env_value(name);
    };
    rig = std::make_unique<testing::ProgramRig>(std::move(opts));
  }
  json status() {
    auto a = rig->call("agent_status", "{}", "settings");
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // one.
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }
};

TEST_F(ProgramSkill, StatusListsTheRowsInstallAndUninstallAnswerTheirTexts) {
  // The raw text is kept because the order of the keys matters here, and a parsed nlohmann json
  // object sorts its keys by name.
  auto raw = rig->call("agent_status", "{}", "settings").json;
  // Nothing started the API in this rig: switched on by default, no port.
  EXPECT_EQ(raw.rfind(R"({"enabled":true,"port":0,"url":"","agents":[{"id":"claude","name":"Claude Code","dir":")", 0), 0u)
      << raw;
  json s = status();
  EXPECT_EQ(s["agents"].size(), 6u);
  EXPECT_EQ(s["skillVersion"], rig->program->agent().services().version);
  EXPECT_TRUE(s["dir"].get<std::string>().ends_with("agent.json"));
  const auto keys = std::vector<std::string>{"id", "name", "dir", "skillDir", "detected", "reason", "installed",
                                             "needsUpdate", "version", "shared", "conflict"};
  // Starts at the first agent's object. Each key is then searched from the hit before it, so a key
  // that moved forward is not found.
  std::string row = raw.substr(raw.find("{\"id\""));
  size_t at = 0;
  for (const auto& k : keys) {
    size_t next = row.find("\"" + k + "\":", at);
    ASSERT_NE(next, std::string::npos) << k;
    at = next;
  }

  auto refused = rig->call("install_skill", R"({"agentId":"claude"})", "settings");
  EXPECT_FALSE(refused.ok);
  // Only the beginning is compared, as the rest names the temporary path.
  EXPECT_EQ(json::parse(refused.json).get<std::string>().rfind("这台机器上没有检测到 Claude Code（", 0), 0u);

  fs::create_directories(home.path() / ".claude");
  auto ok = rig->call("install_skill", R"({"agentId":"claude"})", "settings");
  ASSERT_TRUE(ok.ok) << ok.json;
  fs::path t = home.path() / ".claude/skills/tavixdock";
  EXPECT_EQ(json::parse(ok.json), "已安装到 " + t.string());
  for (const char* f : {"SKILL.md", "dock.py", "dock.cmd", ".tavixdock.json"}) EXPECT_TRUE(fs::exists(t / f)) << f;
  // Row 0 is claude, as the raw prefix above has pinned.
  json row0 = status()["agents"][0];
  EXPECT_TRUE(row0["installed"].get<bool>());
  EXPECT_EQ(row0["version"], rig->program->agent().services().version);

  auto gone = rig->call("uninstall_skill", R"({"agentId":"claude"})", "settings");
  ASSERT_TRUE(gone.ok);
  EXPECT_EQ(json::parse(gone.json), "已从 " + t.string() + " 卸载");
  // A number in place of the id has to come back as a failed call.
  EXPECT_FALSE(rig->call("uninstall_skill", R"({"agentId":1})", "settings").ok);
}

TEST_F(ProgramSkill, StatusFollowsTheApiSwitch) {
  ASSERT_TRUE(rig->call("set_agent_enabled", R"({"on":true})", "settings").ok);
  json s = status();
  EXPECT_TRUE(s["enabled"].get<bool>());
  ASSERT_NE(s["port"].get<int>(), 0);
  // The port is not known beforehand, so the expected address is built from the answer itself.
  // Switching off has to clear both together.
  EXPECT_EQ(s["url"], "http://127.0.0.1:" + std::to_string(s["port"].get<int>()));
  ASSERT_TRUE(rig->call("set_agent_enabled", R"({"on":false})", "settings").ok);
  s = status();
  EXPECT_FALSE(s["enabled"].get<bool>());
  EXPECT_EQ(s["port"], 0);
  EXPECT_EQ(s["url"], "");
}

}  // namespace
}  // namespace tavix

/*
 * Checks how agents are found on a machine and what the built-in skill texts have to contain. The
 * detection tests that need a machine shape a SkillRig's temporary home and variable table, call
 * detect_agents on r.env() and pick one row by its id. Since env() copies the table, a changed
 * variable counts only for an env() taken afterwards, so each step asks for a new one. The text
 * tests need no rig: they pin the fingerprint, the line ends and the order of the headings.
 */
#include <gtest/gtest.h>

#include "skill/agents.h"
#include "skill/install.h"
#include "skill/texts.h"
#include "skill_env.h"
#include "text/fnv.h"

namespace tavix {
namespace {

using testing::row_of;
using testing::SkillRig;
namespace fs = std::filesystem;

// With the variable at <tmp>/cc the skills folder becomes <tmp>/cc/skills, while the reason names
// cc itself, the folder whose existence is tested. An empty value falls back to home/.claude,
// which this rig does not create, so the agent is lost again although cc still exists.
TEST(AgentDetection, ConfigVariableRelocatesTheAgentFolderAndEmptyMeansUnset) {
  SkillRig r;
  fs::path cc = r.dir.path() / "cc";
  r.vars["CLAUDE_CONFIG_DIR"] = cc.string();
  auto a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_FALSE(a.detected);  // the folder is not there yet
  EXPECT_EQ(a.dir, (cc / "skills").string());
  EXPECT_EQ(a.skillDir, (cc / "skills" / "tavixdock").string());
  EXPECT_EQ(a.reason, cc.string() + " 不存在，PATH 上也没有 claude");

  // The agent's own folder is enough: cc/skills is still missing when the row turns to detected.
  fs::create_directories(cc);
  a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_TRUE(a.detected);
  EXPECT_EQ(a.reason, "");

  r.vars["CLAUDE_CONFIG_DIR"] = "";
  a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_EQ(a.dir, (r.home() / ".claude/skills").string());
  EXPECT_FALSE(a.detected);
  EXPECT_EQ(a.reason, (r.home() / ".claude").string() + " 不存在，PATH 上也没有 claude");
}

TEST(AgentDetection, ProgramOnThePathCountsOnlyAsAnExecutableRegularFile) {
  SkillRig r;
  fs::path first = r.mkdir("bin1"), second = r.mkdir("bin2"), third = r.mkdir("bin3");
  r.mkdir("bin1/claude");                              // a folder is no program
  SkillRig::write(second / "claude", "#!/bin/sh\n", 0644);  // not executable
  // The leading and the double colon make empty PATH entries. They must not keep the search from
  // reaching the folders behind them.
  r.vars["PATH"] = ":" + first.string() + "::" + second.string() + ":" + third.string();
  auto a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_FALSE(a.detected);

  // bin3 comes last, so a hit here shows that the folder in bin1 and the 0644 file in bin2 were
  // passed over and did not end the search.
  SkillRig::write(third / "claude", "#!/bin/sh\n", 0755);
  a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_TRUE(a.detected);
  EXPECT_EQ(a.reason, "认出来的是 PATH 上的 " + (third / "claude").string());

  // In the second entry it wins over the third.
  ::chmod((second / "claude").c_str(), 0755);
  a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_EQ(a.reason, "认出来的是 PATH 上的 " + (second / "claude").string());
}

// The reason for workbuddy ends after the folder, while the one for pi goes on to the program
// looked for on PATH, so the text depends on the agent.
TEST(AgentDetection, NotFoundReasonsNameTheFolderAndThePrograms) {
  SkillRig r;
  auto all = skill::detect_agents(r.env());  // no PATH at all
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(row_of(all, "workbuddy").reason, (r.home() / ".workbuddy").string() + " 不存在");
  EXPECT_EQ(row_of(all, "pi").reason, (r.home() / ".pi").string() + " 不存在，PATH 上也没有 pi");
  // The folder looked for and the folder written to can lie further apart than one level: .pi
  // decides detection, .pi/agent/skills takes the skill.
  EXPECT_EQ(row_of(all, "pi").dir, (r.home() / ".pi/agent/skills").string());
  for (const auto& a : all) EXPECT_FALSE(a.detected) << a.id;
  EXPECT_TRUE(row_of(all, "agents").shared);
  EXPECT_EQ(row_of(all, "agents").name, "共用目录（.agents）");
}

// The shared row has two ways to be detected, told apart by its reason: another agent was found (a
// text says so), or .agents itself exists (no reason). The second way does not spread back to
// claude.
TEST(AgentDetection, SharedRowThroughAnotherAgentOrByItself) {
  SkillRig r;
  r.mkdir("home/.claude");
  auto all = skill::detect_agents(r.env());
  EXPECT_TRUE(row_of(all, "agents").detected);
  EXPECT_EQ(row_of(all, "agents").reason, "随上面检测到的 Agent 一起可用");

  SkillRig alone;
  alone.mkdir("home/.agents");
  all = skill::detect_agents(alone.env());
  EXPECT_TRUE(row_of(all, "agents").detected);
  EXPECT_EQ(row_of(all, "agents").reason, "");
  EXPECT_FALSE(row_of(all, "claude").detected);
}

TEST(AgentDetection, AnotherFingerprintNeedsAnUpdateEvenWithEqualVersions) {
  SkillRig r;
  r.mkdir("home/.claude");
  auto t = r.mkdir("home/.claude/skills/tavixdock");
  SkillRig::write(t / ".tavixdock.json", skill::marker_text({"0.3.14", "0000000000000000", 5}));
  // The vector is kept in a variable because a below is a reference into it; called on a
  // temporary, row_of would leave that reference dangling.
  auto all = skill::detect_agents(r.env());
  const auto& a = row_of(all, "claude");
  EXPECT_TRUE(a.installed);
  EXPECT_TRUE(a.needsUpdate);
  EXPECT_EQ(a.version, "0.3.14");
  EXPECT_EQ(a.reason, "内置的技能改过了，可以更新");

  // The version stays at 0.3.14 and only the sha changes to the current one. That alone clears the
  // flag, so equal versions do not hide a changed skill text.
  SkillRig::write(t / ".tavixdock.json", skill::marker_text({"0.3.14", skill::skill_sha(), 5}));
  EXPECT_FALSE(row_of(skill::detect_agents(r.env()), "claude").needsUpdate);
}

// Ids are compared with their case, so the capital C is enough to miss, and the error quotes the
// id as it was given.
TEST(AgentDetection, AgentByIdIsExact) {
  auto bad = skill::agent_by_id("Claude");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "不认识的 Agent：Claude");
  auto shared = skill::agent_by_id("agents");
  ASSERT_TRUE(shared.ok());
  EXPECT_TRUE((*shared)->shared);
}

// detect_agents is not a pure query: it also repairs the mode of an installed launcher. Both agent
// folders are made first because an install into an undetected agent is refused.
TEST(AgentDetection, OwnLauncherGetsItsExecuteBitBackAForeignOneIsLeftAlone) {
  SkillRig r;
  r.mkdir("home/.claude");
  r.mkdir("home/.pi");
  ASSERT_TRUE(skill::install_skill_into(r.env(), "claude", {"0.3.14", 1}).ok());
  ASSERT_TRUE(skill::install_skill_into(r.env(), "pi", {"0.3.14", 1}).ok());
  fs::path ours = r.home() / ".claude/skills/tavixdock/dock.cmd";
  fs::path foreign = r.home() / ".pi/agent/skills/tavixdock/dock.cmd";
  // Both launchers end up at 0644, but the one under .claude keeps the built-in bytes while this
  // one gets others. The repair must leave it as it is.
  SkillRig::write(foreign, "#!/bin/sh\necho someone else's\n", 0644);
  ::chmod(ours.c_str(), 0644);

  (void)skill::detect_agents(r.env());
  EXPECT_EQ(SkillRig::mode(ours), 0755u);
  EXPECT_EQ(SkillRig::mode(foreign), 0644u);
}

TEST(SkillTexts, FingerprintIsSixteenHexDigitsOfFnv1a64) {
  // FNV-1a 64 of nothing is the offset basis; of the three separators alone:
  EXPECT_EQ(text::hex64(text::fnv1a64("")), "cbf29ce484222325");
  // Three empty texts do not hash like no input at all, because the separators are hashed too.
  EXPECT_EQ(skill::fingerprint_of("", "", ""), "d94d12186c0f2fb7");
  std::string sha = skill::skill_sha();
  ASSERT_EQ(sha.size(), 16u);
  EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sha, skill::fingerprint_of(skill::skill_md_text(), skill::dock_py_text(), skill::skill_launcher_text()));
  // This is what the separators are for: simply joined, both triples would be the single byte "a"
  // and get the same fingerprint.
  EXPECT_NE(skill::fingerprint_of("a", "", ""), skill::fingerprint_of("", "a", ""));
}

TEST(SkillTexts, LauncherIsAnLfShellScript) {
  std::string l = skill::skill_launcher_text();
  // rfind with position 0 can match only at the very start, so comparing with 0 is a starts-with
  // test. A carriage return in this line would become part of the interpreter's name and the
  // script would not start.
  EXPECT_EQ(l.rfind("#!/bin/sh\n", 0), 0u);
  EXPECT_EQ(l.find('\r'), std::string::npos);
  EXPECT_NE(l.find("tavixdock-probe-ok"), std::string::npos);
}

TEST(SkillTexts, SkillMdFrontMatterHeadingsAndPromises) {
  std::string md(skill::skill_md_text());
  EXPECT_EQ(md.find('\r'), std::string::npos);
  // These three bytes are the UTF-8 byte order mark. The front matter has to begin at byte 0, so
  // nothing may stand before its first dash.
  EXPECT_NE(md.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(md.rfind("---\nname: tavixdock\ndescription: 管理本机 TavixDock 停靠栏：", 0), 0u);
  // The opening fence takes bytes 0 to 3, so the search for the closing one starts at 4.
  size_t fm_end = md.find("\n---\n", 4);
  ASSERT_NE(fm_end, std::string::npos);
  const char* headings[] = {"\n# TavixDock 停靠栏\n",
                            "\n## 第一步：确认它在跑\n",
                            "\n## 命令\n",
                            "\n### 例子\n",
                            "\n## 字段规则（`add` / `set`）\n",
                            "\n## 注意\n",
                            "\n## 附录：不用 python 的裸 HTTP 用法\n"};
  size_t at = fm_end;
  for (const char* h : headings) {
    size_t next = md.find(h, at);
    ASSERT_NE(next, std::string::npos) << h;
    // Each heading is searched from behind the start of the one before, which makes the list an
    // order check. Stepping by one keeps the newline that ends this heading, so a heading on the
    // very next line can still match its own leading newline.
    at = next + 1;
  }
  EXPECT_NE(md.find("TavixDock 没有在运行"), std::string::npos);
  EXPECT_NE(md.find("50"), std::string::npos);
  EXPECT_NE(md.find("~/.local/share/app.tavix.dock/agent.json"), std::string::npos);
  EXPECT_NE(md.find("npx -y"), std::string::npos);
  EXPECT_NE(md.find("syncKey"), std::string::npos);
}

}  // namespace
}  // namespace tavix

/*
 * Installs and uninstalls the skill in a temporary home, then checks the files, the answer texts
 * and what detection reports afterwards. The fixture makes the agent's folder beforehand, since an
 * install is refused for an agent that is not detected. From there the marker file .tavixdock.json
 * steers the outcome: with a missing or empty target folder the install is a first one, with a
 * readable marker it is an update, and an unreadable marker is a conflict that stops install and
 * uninstall alike.
 */
#include <gtest/gtest.h>

#include "skill/install.h"
#include "skill/texts.h"
#include "skill_env.h"

namespace tavix {
namespace {

using testing::row_of;
using testing::SkillRig;
namespace fs = std::filesystem;

// Both values end up in the marker. With a fixed time the test can compare the whole marker at
// once.
const skill::InstallFacts kFacts{"0.3.14", 1700000000000};

struct Installed : ::testing::Test {
  SkillRig r;
  fs::path skills() const { return r.home() / ".claude/skills"; }
  fs::path target() const { return skills() / "tavixdock"; }
  // Only .claude is made, not its skills folder, so the install has to create the levels below it.
  void SetUp() override { r.mkdir("home/.claude"); }
};

TEST_F(Installed, IntoAMissingSkillsFolderWritesTheFourFilesByteForByte) {
  auto res = skill::install_skill_into(r.env(), "claude", kFacts);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(*res, "已安装到 " + target().string());
  EXPECT_EQ(SkillRig::read(target() / "SKILL.md"), skill::skill_md_text());
  EXPECT_EQ(SkillRig::read(target() / "dock.py"), skill::dock_py_text());
  std::string cmd = SkillRig::read(target() / "dock.cmd");
  EXPECT_EQ(cmd, skill::skill_launcher_text());
  EXPECT_EQ(cmd.find('\r'), std::string::npos);
  EXPECT_EQ(SkillRig::mode(target() / "dock.cmd"), 0755u);
  // What the fingerprint covers is what was written.
  EXPECT_EQ(skill::fingerprint_of(SkillRig::read(target() / "SKILL.md"), SkillRig::read(target() / "dock.py"), cmd),
            skill::skill_sha());
  // The marker is read back through read_marker and not compared as text, so this also shows that
  // the written form can be parsed again.
  auto m = skill::read_marker(SkillRig::read(target() / ".tavixdock.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, (skill::Marker{"0.3.14", skill::skill_sha(), 1700000000000}));
  // Detection has to agree with the install: the marker now carries the current sha, so no update
  // may be offered right away.
  auto a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_TRUE(a.installed);
  EXPECT_FALSE(a.needsUpdate);
}

TEST_F(Installed, AnEmptyFolderIsNoMarkerAReadableMarkerIsAnUpdate) {
  fs::create_directories(target());
  auto first = skill::install_skill_into(r.env(), "claude", kFacts);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "已安装到 " + target().string());

  // An older version, another sha and time 3 stand in this marker. The update must replace them
  // all, so the time becomes 99 and is not kept from the first install.
  SkillRig::write(target() / ".tavixdock.json", skill::marker_text({"0.1", "0123456789abcdef", 3}));
  auto again = skill::install_skill_into(r.env(), "claude", {"0.3.14", 99});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "已更新 " + target().string());
  auto m = skill::read_marker(SkillRig::read(target() / ".tavixdock.json"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->installedAt, 99u);
  EXPECT_EQ(m->sha, skill::skill_sha());
}

TEST_F(Installed, AnUnreadableMarkerIsAConflictBothWays) {
  std::string conflict = target().string() +
                         " 里有内容，但不是本程序装的（缺少 .tavixdock.json）。为了避免覆盖别的工具装的同名技能，"
                         "这里不动它；确定不需要的话，请先手动删掉那个目录。";
  // Four ways to be unreadable: broken JSON, a byte order mark before an object, the same key
  // twice, and text behind a complete object. The parser has to be strict about each, since a
  // lenient one would take the folder for an own installation and overwrite it.
  for (std::string bad : {std::string("{not json"), std::string("\xEF\xBB\xBF{}"),
                          std::string(R"({"sha":"a","sha":"b"})"), std::string("{} x")}) {
    SkillRig::write(target() / ".tavixdock.json", bad);
    auto in = skill::install_skill_into(r.env(), "claude", kFacts);
    ASSERT_FALSE(in.ok()) << bad;
    EXPECT_EQ(in.error(), conflict);
    auto out = skill::uninstall_skill_from(r.env(), "claude");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), conflict);
    auto a = row_of(skill::detect_agents(r.env()), "claude");
    EXPECT_EQ(a.conflict, conflict);
    EXPECT_FALSE(a.installed);
  }
  // After four refused installs no skill file is there, so the marker is judged before anything is
  // written.
  EXPECT_FALSE(fs::exists(target() / "SKILL.md"));
}

// An object without fields is still a readable marker, unlike the four texts in the test before.
// The missing version reads as empty and the missing sha does not match the current one, hence the
// update.
TEST_F(Installed, AnEmptyObjectMarkerIsInstalledAndNeedsAnUpdate) {
  SkillRig::write(target() / ".tavixdock.json", "{}");
  auto a = row_of(skill::detect_agents(r.env()), "claude");
  EXPECT_TRUE(a.installed);
  EXPECT_TRUE(a.needsUpdate);
  EXPECT_EQ(a.version, "");
}

// An update writes its own files and leaves the others in the folder alone, but an uninstall
// removes the folder with all it holds. It stops there: the skills folder above may hold the
// skills of other tools.
TEST_F(Installed, UserFilesSurviveAnInstallAndGoWithAnUninstall) {
  ASSERT_TRUE(skill::install_skill_into(r.env(), "claude", kFacts).ok());
  SkillRig::write(target() / "README.txt", "mine");
  ASSERT_TRUE(skill::install_skill_into(r.env(), "claude", kFacts).ok());
  EXPECT_EQ(SkillRig::read(target() / "README.txt"), "mine");
  auto out = skill::uninstall_skill_from(r.env(), "claude");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "已从 " + target().string() + " 卸载");
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_TRUE(fs::is_directory(skills()));
}

TEST_F(Installed, LinksAndFilesInThePlaceOfTheFoldersAreRefused) {
  fs::path elsewhere = r.mkdir("elsewhere");
  fs::create_directories(skills().parent_path());
  fs::create_directory_symlink(elsewhere, skills());
  auto in = skill::install_skill_into(r.env(), "claude", kFacts);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), skills().string() + " 是一个符号链接（指向别处），不去跟着它写。请先在文件管理器里处理掉它，再装一次。");
  // The message alone would not prove it: an empty folder behind the link shows that nothing was
  // written through it.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // fs::remove on a symbolic link takes away the link and not its target, so elsewhere can be
  // linked again, this time one level deeper.
  fs::remove(skills());
  fs::create_directories(skills());
  fs::create_directory_symlink(elsewhere, target());
  in = skill::install_skill_into(r.env(), "claude", kFacts);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), target().string() + " 是一个符号链接（指向别处），不去跟着它写。请先在文件管理器里处理掉它，再装一次。");
  // Detection shows the same sentence as the refused install, so a user can read it before trying.
  EXPECT_EQ(row_of(skill::detect_agents(r.env()), "claude").conflict, in.error());
  EXPECT_FALSE(skill::uninstall_skill_from(r.env(), "claude").ok());
  EXPECT_TRUE(fs::exists(elsewhere));

  fs::remove(target());
  // The third case is a plain file at the target path, which gets its own message because there is
  // no link to follow.
  SkillRig::write(target(), "a file");
  in = skill::install_skill_into(r.env(), "claude", kFacts);
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), target().string() + " 已经存在，但不是目录。请先把它挪走。");
}

// A missing folder and an empty one both fail to uninstall, and the empty one stays: without a
// marker nothing is removed.
TEST_F(Installed, UninstallWithoutAMarker) {
  auto none = skill::uninstall_skill_from(r.env(), "claude");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), target().string() + " 里没有已安装的技能。");
  fs::create_directories(target());
  none = skill::uninstall_skill_from(r.env(), "claude");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(fs::exists(target()));
}

// The removal has to treat a link as an entry of its own. Following it would delete outside.txt,
// which lies outside the skill folder.
TEST_F(Installed, UninstallRemovesALinkInsideNotWhatItPointsTo) {
  ASSERT_TRUE(skill::install_skill_into(r.env(), "claude", kFacts).ok());
  fs::path outside = r.dir.path() / "outside.txt";
  SkillRig::write(outside, "keep me");
  fs::create_symlink(outside, target() / "link.txt");
  ASSERT_TRUE(skill::uninstall_skill_from(r.env(), "claude").ok());
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(SkillRig::read(outside), "keep me");
}

TEST(SkillInstall, UnknownAndUndetectedAgentsAreRefused) {
  SkillRig r;
  auto unknown = skill::install_skill_into(r.env(), "nobody", kFacts);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "不认识的 Agent：nobody");
  auto missing = skill::install_skill_into(r.env(), "workbuddy", kFacts);
  ASSERT_FALSE(missing.ok());
  // The refusal carries the row's detection reason in brackets, so the user learns which folder
  // was looked for.
  EXPECT_EQ(missing.error(),
            "这台机器上没有检测到 WorkBuddy（" + (r.home() / ".workbuddy").string() + " 不存在）");
  // A refused install must leave no folder behind, because its mere existence would make the next
  // detection find the agent.
  EXPECT_FALSE(fs::exists(r.home() / ".workbuddy"));
}

}  // namespace
}  // namespace tavix

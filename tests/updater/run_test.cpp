// run_update: the downloaded installer checked again, started detached, and
// the program asked to exit; every way it does not run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "rig.h"

namespace tavix::updater {
namespace {
using namespace testing;

// A rig with a verified installer downloaded through the fixture.
struct Downloaded : Rig {
  fs::path marker = dir / "marker";
  std::string body;
  explicit Downloaded(std::string installer = {}) {
    body = installer.empty() ? script_installer(marker) : installer;
    std::string url = serve_file("/setup", body);
    offer("0.3.8", url, body.size(), sha256_of(body));
    check();
    download();
  }
  std::string path() { return up->snapshot().path; }
};

TEST(RunUpdate, NothingDownloaded) {
  Rig rig;
  auto st = rig.up->launch_installer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "还没有下载安装包");
  EXPECT_FALSE(fs::exists(rig.json_file()));
  EXPECT_EQ(rig.push_count(), 0u);
}

TEST(RunUpdate, MissingFileIsForgotten) {
  Downloaded rig;
  ASSERT_FALSE(rig.path().empty());
  fs::remove(rig.path());
  auto st = rig.up->launch_installer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "安装包不见了，请重新下载");
  EXPECT_EQ(rig.up->snapshot().path, "");
  EXPECT_EQ(rig.up->snapshot().error, "安装包不见了，请重新下载");
  EXPECT_EQ(rig.seen().back().path, "");
  EXPECT_EQ(read_file(rig.json_file()).bytes.find("TavixDock-0.3.8-setup"), std::string::npos);
  EXPECT_TRUE(rig.exits.empty());
}

TEST(RunUpdate, FileChangedAfterItsDownloadDoesNotRun) {
  Downloaded rig;
  std::string path = rig.path();
  ASSERT_FALSE(path.empty());
  // The same length, other bytes.
  std::string other = rig.body;
  other.back() = '#';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
  auto st = rig.up->launch_installer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("校验失败（期望 " + sha256_of(rig.body).substr(0, 8) + "…，实际 " + sha256_of(other).substr(0, 8), 0), 0u)
      << st.error();
  EXPECT_EQ(rig.up->snapshot().error, st.error());
  EXPECT_EQ(rig.up->snapshot().path, "");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(rig.marker));
  EXPECT_TRUE(rig.exits.empty());
}

TEST(RunUpdate, LaunchThatFailsKeepsTheProgramRunning) {
  // A script whose interpreter does not exist: the exec fails.
  Downloaded rig("#!/nonexistent/interpreter\n");
  ASSERT_FALSE(rig.path().empty());
  auto st = rig.up->launch_installer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("无法启动安装程序：", 0), 0u) << st.error();
  EXPECT_EQ(rig.up->snapshot().error, st.error());
  EXPECT_TRUE(rig.exits.empty());
}

TEST(RunUpdate, GoodInstallerRunsThenExit) {
  Downloaded rig;
  std::string path = rig.path();
  ASSERT_FALSE(path.empty());
  auto st = rig.up->launch_installer();
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_EQ(rig.exits, std::vector<int>{0});
  ASSERT_TRUE(eventually([&] { return fs::exists(rig.marker); }));
  // Executable by its owner only; kept after it started.
  struct stat sb{};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
}

TEST(RunUpdate, WindowsInstallerNeverRuns) {
  // Even when it reached the path some other way (an older update.json).
  Rig rig;
  fs::create_directories(rig.updates());
  auto file = rig.updates() / "TavixDock-0.3.8-setup";
  std::ofstream(file) << "MZ" << std::string(50, '\0');
  Persisted p;
  p.info = Release{"0.3.8", "", "https://x/i", 0, "", ""};
  p.path = file.string();
  ASSERT_TRUE(write_file_atomic(rig.json_file(), write_pretty(p)).ok());
  rig.up->ensure_loaded();
  auto st = rig.up->launch_installer();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "这个版本提供的是 Windows 安装包，Linux 上的更新请手动安装");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(rig.exits.empty());
}

}  // namespace
}  // namespace tavix::updater

/*
 * Checks how the login entry is written, removed and refreshed, with each Target naming the entry
 * file and a callable that yields the program path. Most tests use a temporary folder as the
 * entry's home, so the real autostart folder stays untouched. Quoting is checked by a round trip:
 * entry_text builds an entry and exec_program undoes both escape layers to get the path back.
 * Failure tests compare the user-visible text, including the error number at its end.
 */
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "support/temp_dir.h"

namespace tavix::autostart {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Reads the program path back from an Exec= line as a desktop session would:
// undo the value's backslash escapes, then the quoting rules of Exec.
std::string exec_program(const std::string& entry) {
  // The leading newline makes the key match only at the start of a line. The value begins 6
  // characters after pos, the length of "\nExec=", and ends before the next newline.
  auto pos = entry.find("\nExec=");
  std::string v = entry.substr(pos + 6, entry.find('\n', pos + 1) - pos - 6);
  std::string unescaped;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    unescaped += v[i];
  }
  EXPECT_EQ(unescaped.front(), '"');
  EXPECT_EQ(unescaped.back(), '"');
  std::string out;
  // Starts and stops one character in, to drop the outer quotes. Together with the pass above,
  // four backslashes in the file become two and then one.
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '%') ++i;  // "%%" is one "%"
    out += unescaped[i];
  }
  return out;
}

// The sink captures this, so the destructor must unset it before lines is gone.
struct Capture {
  std::vector<std::string> lines;
  Capture() { set_log_sink([this](std::string_view l) { lines.emplace_back(l); }); }
  ~Capture() { set_log_sink(nullptr); }
};

TEST(Autostart, OnWritesTheQuotedPathOffRemovesIt) {
  testing::TempDir tmp;
  Target t{tmp / "autostart" / kEntryName, [] { return Result<fs::path>(fs::path("/opt/Tavix Dock/tavixdock")); }};
  ASSERT_TRUE(set_autostart(true, t).ok());
  std::string entry = slurp(t.entry);
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/Tavix Dock/tavixdock\"\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(tmp / "autostart" / "TavixDock.desktop.tmp"));

  ASSERT_TRUE(set_autostart(false, t).ok());
  EXPECT_FALSE(fs::exists(t.entry));
  EXPECT_TRUE(set_autostart(false, t).ok());  // already gone: still success
  fs::remove_all(tmp / "autostart");
  EXPECT_TRUE(set_autostart(false, t).ok());  // folder gone too
}

TEST(Autostart, AwkwardPathsSurviveTheQuoting) {
  for (const char* p : {"/a b/c", "/q\"uote", "/dollar$HOME", "/back\\slash", "/per%cent %U",
                        "/tick`ls`", "/中文/程序", "/semi;colon&amp"}) {
    SCOPED_TRACE(p);
    auto text = entry_text(p);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(exec_program(*text), p);
  }
  // A newline in the path would end the Exec line and let the rest of the path be read as a key of
  // its own, so such paths must be refused, not escaped.
  for (const char* p : {"/line\nExec=/bin/evil", "/tab\there", "/cr\r"}) {
    auto text = entry_text(p);
    EXPECT_FALSE(text.ok());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.error().rfind("拿不到程序自己的路径：", 0), 0u);
  }
}

TEST(Autostart, FailuresCarryTheWordAndTheErrorNumber) {
  testing::TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  // The autostart folder's parent is a file: the write fails.
  Target blocked{tmp / "file" / "autostart" / kEntryName, [] { return Result<fs::path>(fs::path("/x")); }};
  auto on = set_autostart(true, blocked);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().rfind("开机启动项写入失败（注册表错误 ", 0), 0u) << on.error();
  // The closing full-width bracket takes three bytes in UTF-8.
  EXPECT_EQ(on.error().substr(on.error().size() - 3), "）");
  EXPECT_TRUE(set_autostart(false, blocked).ok());  // nothing there to remove

  // A folder where the entry should be cannot be removed.
  Target dir{tmp / "autostart" / kEntryName, blocked.exe};
  // Puts a directory under the entry's own name, so removal fails with EISDIR.
  fs::create_directories(dir.entry);
  auto off = set_autostart(false, dir);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "移除开机启动项写入失败（注册表错误 " + std::to_string(EISDIR) + "）");

  // No own path: nothing is written or removed.
  Target noexe{tmp / "a" / kEntryName, [] { return Result<fs::path>(err("拿不到程序自己的路径：gone")); }};
  EXPECT_EQ(set_autostart(true, noexe).error(), "拿不到程序自己的路径：gone");
  // The missing parent folder shows that the program path is asked for before anything is created.
  EXPECT_FALSE(fs::exists(tmp / "a"));
}

TEST(Autostart, SyncRewritesOnlyWhenOn) {
  testing::TempDir tmp;
  fs::path exe = "/old/place/tavixdock";
  // Captures exe by reference, so the later assignment acts as a moved program without a new
  // Target.
  Target t{tmp / "autostart" / kEntryName, [&] { return Result<fs::path>(exe); }};
  ASSERT_TRUE(set_autostart(true, t).ok());
  exe = "/new/place/tavixdock";  // the program was moved
  sync_autostart(false, t);
  EXPECT_NE(slurp(t.entry).find("/old/place/"), std::string::npos);  // off: left alone
  sync_autostart(true, t);
  EXPECT_NE(slurp(t.entry).find("Exec=\"/new/place/tavixdock\""), std::string::npos);

  Capture cap;
  std::ofstream(tmp / "file") << "x";
  // The failure is observed through the log here. cap is created after the earlier calls, so its
  // one line belongs to this call.
  sync_autostart(true, Target{tmp / "file" / "x" / kEntryName, t.exe});
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].rfind("[autostart] 开机启动项写入失败（注册表错误 ", 0), 0u) << cap.lines[0];
}

TEST(Autostart, DefaultsPointAtTheRealPlaces) {
  EXPECT_EQ(entry_path().filename(), "TavixDock.desktop");
  EXPECT_EQ(entry_path().parent_path().filename(), "autostart");
  auto exe = own_executable();
  ASSERT_TRUE(exe.ok());
  // Tied to the name of the test binary; renaming the build target breaks this check.
  EXPECT_EQ(exe->filename(), "test_autostart");
}

}  // namespace
}  // namespace tavix::autostart

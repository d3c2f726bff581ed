// The installed applications through the program's page commands, on a
// temporary XDG tree: entries are read and launched through GIO as the
// program does; only the icon theme and picture decoding (which need a
// display) are stood in for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/scan.h"
#include "apps/service.h"
#include "core/fileio.h"
#include "icon/cache.h"
#include "support/test_program.h"

#ifdef TAVIX_HAVE_GIO
#include "platform/gtk/desktop_apps_gtk.h"
#endif

namespace tavix::apps {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Extra lines go in after Exec, so each one passed in must bring its own newline.
std::string entry(const std::string& name, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + more;
}

// GIO for entries and launching; icons are absolute paths to "pictures":
// four bytes of colour, decoded as 2 x 2 without alpha. Decoding can be
// held at a gate to see what the extraction does meanwhile.
class TestDesktop : public platform::DesktopApps {
 public:
#ifdef TAVIX_HAVE_GIO
  std::unique_ptr<platform::DesktopApps> gio = platform::gtk::make_gtk_desktop_apps();
#else
  // Stays null without GIO. The forwarding calls below would dereference it, which the skip in
  // SetUp() prevents.
  std::unique_ptr<platform::DesktopApps> gio;
#endif
  // Guards hold, decodes and threads, which the program's extraction thread and the test both
  // touch.
  std::mutex mu;
  // Signals both ways: decode() tells the test that it has arrived, and the test tells decode()
  // that the gate is open.
  std::condition_variable cv;
  bool hold = false;
  int decodes = 0;
  std::set<std::thread::id> threads;

  std::optional<platform::DesktopEntry> read_entry(const fs::path& f) override { return gio->read_entry(f); }
  std::optional<int> launch(const fs::path& f) override { return gio->launch(f); }
  std::optional<fs::path> icon_file(std::string_view icon, int) override {
    if (icon.empty() || icon[0] != '/') return std::nullopt;
    return fs::path(icon);
  }
  std::optional<fs::path> type_icon_file(const fs::path&, int) override { return std::nullopt; }
  std::optional<std::string> mime_type(const fs::path&) override { return std::nullopt; }
  std::optional<platform::DecodedPicture> decode(const fs::path& f, int) override {
    {
      // The arrival is counted and announced before the wait, so a test can see decodes reach 1
      // while the gate is shut. Waiting releases the mutex, which lets the test take it to open
      // the gate.
      std::unique_lock lk(mu);
      ++decodes;
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
      cv.wait(lk, [&] { return !hold; });
    }
    FileRead r = read_file(f);
    // A picture is exactly four bytes; other lengths and failed reads count as no picture.
    if (r.status != ReadStatus::Ok || r.bytes.size() != 4) return std::nullopt;
    std::string px;
    // Repeats the three colour bytes for four pixels and sets the fourth byte to zero each time,
    // whatever the file holds there: 4 x 4 = 16 bytes for 2 x 2.
    for (int i = 0; i < 4; ++i) px += r.bytes.substr(0, 3) + std::string(1, '\0');
    return platform::DecodedPicture{2, 2, px};
  }
};

class AppsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TAVIX_HAVE_GIO
    GTEST_SKIP() << "built without GIO";
#endif
    user = dir.path() / "home" / "applications";
    system = dir.path() / "sys" / "applications";
    fs::create_directories(user);
    fs::create_directories(system);
    // The user tree and the system tree are set before start() builds the program, so its scans
    // find the test's entries and not those of the machine.
    setenv("XDG_DATA_HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir.path() / "sys").c_str(), 1);
  }
  void start() {
    auto d = std::make_unique<TestDesktop>();
    // Ownership moves into the program below; this raw pointer stays for the gate and the counters
    // and is valid while the program lives.
    desktop = d.get();
    platform::Desktop dk = tavix::testing::shell_only_desktop(shell);
    dk.apps = std::move(d);
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(dk), tavix::testing::paths_in(dir), std::move(opts));
  }
  tavix::testing::CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}") {
    return tavix::testing::call(*program, name, payload, "search");
  }
  // Joins name and section in the order answered, so one comparison checks the selection, the
  // sections and the sorting together.
  std::vector<std::string> names() {
    auto a = call("list_apps");
    EXPECT_TRUE(a.ok) << a.json;
    std::vector<std::string> out;
    for (const auto& e : json::parse(a.json)) out.push_back(e["name"].get<std::string>() + "|" + e["section"].get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order: the program goes first, while the shell and the folder
  // it works with still exist.
  tavix::testing::TempDir dir;
  fs::path user, system;
  platform::FakeShell shell;
  TestDesktop* desktop = nullptr;
  std::unique_ptr<app::Program> program;
};

TEST_F(AppsProgram, WalkRulesSectionsAndOrder) {
  // Six folders below the root are still walked, the seventh is not, so "Seven Deep" is missing
  // from the expected list.
  put(user / "a/b/c/d/e/f/six.desktop", entry("Six Deep"));
  put(user / "a/b/c/d/e/f/g/seven.desktop", entry("Seven Deep"));
  put(user / "Shout.DESKTOP", entry("Shout"));
  // A folder whose name ends in .desktop is walked like another folder, not read as an entry.
  put(user / "dir.desktop/inner.desktop", entry("Inner"));
  put(user / "notes.txt", entry("Not An Entry"));
  put(user / "same.desktop", entry("User Same"));
  put(system / "same.desktop", entry("System Same"));
  // The hidden user entry still claims its ID, so the system entry with the same file name does
  // not show up in its place.
  put(user / "hid.desktop", entry("User Hidden", "Hidden=true\n"));
  put(system / "hid.desktop", entry("System Shown"));
  put(system / "nodisplay.desktop", entry("Never", "NoDisplay=true\n"));
  put(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=https://x\n");
  // Different IDs, but the names are equal when case is ignored, so the later "FOO" is dropped.
  put(user / "foo.desktop", entry("Foo"));
  put(system / "foo2.desktop", entry("FOO"));
  put(system / "zip.desktop", entry("zip"));
  put(system / "zoom.desktop", entry("Zoom"));
  put(system / "7zip.desktop", entry("7-Zip"));
  put(system / "ed.desktop", entry("Éditeur"));
  put(system / "wx.desktop", entry("  微信  "));
  start();
  // Letter sections come first, then "#", then "其他". Within Z, "Zoom" precedes "zip" because
  // capital letters sort before small ones. The spaces around "微信" are trimmed.
  EXPECT_EQ(names(), (std::vector<std::string>{"Foo|F", "Inner|I", "Shout|S", "Six Deep|S", "User Same|U", "微信|W",
                                               "Zoom|Z", "zip|Z", "7-Zip|#", "Éditeur|其他"}));
  auto first = json::parse(call("list_apps").json)[0];
  EXPECT_EQ(first["path"], (user / "foo.desktop").string());
  // nlohmann::json keeps object keys sorted, so "name" being first means that the object has no
  // key that sorts before it.
  EXPECT_EQ(first.begin().key(), "name");
}

// A named pipe called *.desktop that no one writes to: opening it for
// reading would wait for good. A watcher plays the writer that never
// comes: its open succeeds only while a reader has the pipe open, and then
// it lets that reader go at once, so a fault fails the test instead of
// hanging it.
TEST_F(AppsProgram, NamedPipesAmongTheEntriesAreNeverOpened) {
  put(user / "real.desktop", entry("Real"));
  fs::path fifo = user / "pipe.desktop";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A link to the pipe would block a reader just as the pipe does, so it has to be left out as
  // well.
  fs::create_symlink(fifo, user / "to-pipe.desktop");
  fs::create_symlink(user / "real.desktop", system / "linked.desktop");
  put(system / "other.desktop", entry("Other"));
  start();
  std::atomic<bool> done{false}, opened{false};
  std::thread watcher([&] {
    while (!done.load()) {
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened.store(true);
        ::close(fd);
      }
      // The pause between tries loses nothing: a reader blocked on the pipe stays there until the
      // watcher's next open.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::string> listed = names();
  // The pipe's path is also passed in directly, since this command takes paths from the page and
  // not from the walk.
  auto icons = call("app_icons", json{{"paths", {fifo.string()}}}.dump());
  // Must be set before the join, or the watcher would loop for good.
  done.store(true);
  watcher.join();
  EXPECT_FALSE(opened.load()) << "a named pipe was opened";
  // A link to an entry is an entry; its ID ("linked.desktop") is its own,
  // and the name met first hides it.
  EXPECT_EQ(listed, (std::vector<std::string>{"Other|O", "Real|R"}));
  EXPECT_TRUE(icons.ok) << icons.json;
}

TEST_F(AppsProgram, LaunchChecksTheListThenStartsTheEntry) {
  fs::path out = dir.path() / "argv.txt";
  fs::path rec = dir.path() / "rec.sh";
  put(rec, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + out.string() + "\n");
  fs::permissions(rec, fs::perms::owner_all);
  // Swaps the nine characters of "Exec=true" for the recorder script. Both entry() calls build the
  // same text, so a position found in one fits the other. With no files to open, %U expands to
  // nothing, which leaves "--flag" as the one argument.
  put(user / "Rec.desktop", entry("Recorder").replace(entry("Recorder").find("Exec=true"), 9,
                                                      "Exec=" + rec.string() + " %U --flag"));
  put(user / "gone.desktop", entry("Gone"));
  start();
  // Before any listing the command scans on its own.
  auto upper = (user / "REC.desktop").string();
  auto launched = call("launch_app", json{{"path", upper}}.dump());
  ASSERT_TRUE(launched.ok) << launched.json;
  EXPECT_EQ(launched.json, "null");
  // The launch does not wait for the script. The shell creates the output file empty before the
  // loop writes to it, so the wait is for content, not for existence.
  for (int i = 0; i < 500 && read_file(out).bytes.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out).bytes, "[--flag]\n");

  names();
  auto unlisted = call("launch_app", json{{"path", (dir.path() / "other.desktop").string()}}.dump());
  EXPECT_FALSE(unlisted.ok);
  EXPECT_EQ(unlisted.json, json("这个程序不在已发现的应用列表里").dump());
  // The entry was listed while its file existed, so this launch passes the list check and fails on
  // the missing file, with the entry's name in the message.
  fs::remove(user / "gone.desktop");
  auto gone = call("launch_app", json{{"path", (user / "gone.desktop").string()}}.dump());
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, json("找不到「Gone」的快捷方式").dump());
}

TEST_F(AppsProgram, IconsFromTheCacheElseOneExtraction) {
  // The length is given because the fourth byte is zero; a plain literal would end after three
  // bytes and decode() would refuse the file.
  put(dir.path() / "red.pic", std::string("\x10\x20\x30\x00", 4));
  put(dir.path() / "blue.pic", std::string("\x90\x20\x30\x00", 4));
  put(user / "red.desktop", entry("Red", "Icon=" + (dir.path() / "red.pic").string() + "\n"));
  put(user / "blue.desktop", entry("Blue", "Icon=" + (dir.path() / "blue.pic").string() + "\n"));
  start();
  platform::WindowOptions window;
  window.label = "search";
  ASSERT_TRUE(shell.create_window(window).ok());
  const std::string red = (user / "red.desktop").string(), blue = (user / "blue.desktop").string();
  const std::string both = json{{"paths", {red, blue}}}.dump();

  EXPECT_EQ(call("app_icons", R"({"paths":[]})").json, "{}");
  {
    std::lock_guard lk(desktop->mu);
    // The gate is shut before the request, so the extraction is sure to stop in its first decode.
    desktop->hold = true;
  }
  // Nothing is cached yet, so the answer is empty and comes at once, while the extraction goes on
  // in the background.
  EXPECT_EQ(call("app_icons", both).json, "{}");
  {
    std::unique_lock lk(desktop->mu);
    ASSERT_TRUE(desktop->cv.wait_for(lk, std::chrono::seconds(10), [&] { return desktop->decodes == 1; }));
  }
  // A second request meanwhile: its job ends at once, nothing is decoded twice.
  EXPECT_EQ(call("app_icons", both).json, "{}");
  // Gives the second job time to do harm: a repeated decode would push the count below past 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const fs::path list = dir.path() / "config" / "appicons.json";
  EXPECT_FALSE(fs::exists(list));  // written once, at the end
  {
    std::lock_guard lk(desktop->mu);
    desktop->hold = false;
    desktop->cv.notify_all();
  }
  // Waits up to five seconds for both the end of the job and the list file, as either alone could
  // be seen too early.
  for (int i = 0; i < 500 && (program->apps().extracting() || !fs::exists(list)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(desktop->decodes, 2);
  // Both pictures were decoded on one and the same thread.
  EXPECT_EQ(desktop->threads.size(), 1u);
  auto map = load_appicons(dir.path() / "config");
  ASSERT_EQ(map.size(), 2u);
  std::string bmp = read_file(dir.path() / "config" / "appicons" / map[red]).bytes;
  // A cached picture's file name is the hash of its own bytes.
  EXPECT_EQ(map[red], icon::icon_file_hash(bmp));
  EXPECT_EQ(static_cast<unsigned char>(bmp[122 + 3]), 0xFF);  // no alpha: made opaque
  // The pushes to the page are posted to the shell, so they have to be run before they can be
  // counted.
  shell.run_posted();
  auto pushes = shell.evals("search");
  // One push for each icon, although two requests asked for both.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_NE(pushes[0].find("window.__applyAppIconUpdate && window.__applyAppIconUpdate({\"path\":"), std::string::npos);
  EXPECT_EQ(shell.emits().front().first, "app-icon-updated");

  // Answered from the cache now; a deleted file is extracted again.
  auto cached = json::parse(call("app_icons", both).json);
  EXPECT_EQ(cached[red], "data:image/bmp;base64," + icon::base64_encode(bmp));
  // The list still names blue's file, but the file is gone, so the next answer leaves blue out and
  // starts a new extraction.
  fs::remove(dir.path() / "config" / "appicons" / map[blue]);
  auto again = json::parse(call("app_icons", both).json);
  EXPECT_TRUE(again.contains(red));
  EXPECT_FALSE(again.contains(blue));
  // Waits for the third decode first: extracting() alone could still be false because the job has
  // not begun.
  for (int i = 0; i < 500 && desktop->decodes < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 500 && program->apps().extracting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The same picture gives the same bytes and so the same hash, which is why the name from the old
  // map still fits.
  EXPECT_TRUE(fs::exists(dir.path() / "config" / "appicons" / map[blue]));
}

}  // namespace
}  // namespace tavix::apps

// The program's tavixfile: handler: roots taken from the stored preferences
// on every request, and the scheme's reply handed to the shell unchanged,
// through the application's blocking pool.
#include "filesearch/module/module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "support/test_program.h"
#include "platform/fake_shell.h"
#include "prefs/prefs_file.h"
#include "support/temp_dir.h"

namespace tavix::filesearch {
namespace {

namespace fs = std::filesystem;
using tavix::testing::TempDir;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// encodeURIComponent of an ASCII path, as the pages address files.
std::string address(const std::string& path) {
  std::string out = "tavixfile://localhost/";
  for (char c : path) {
    if (c == '/') {
      out += "%2F";
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

platform::SchemeRequest request(const std::string& label, const fs::path& p,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  platform::SchemeRequest r;
  r.scheme = "tavixfile";
  r.uri = address(p.string());
  r.window_label = label;
  r.headers = std::move(headers);
  return r;
}

// A configuration folder of its own, as the program's handle names it.
class SchemeHandler : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path config = dir.path() / "config";
  Paths paths{config, dir.path() / "local"};
  kernel::AppHandle handle{nullptr, nullptr, nullptr, &paths, nullptr};

  void SetUp() override { fs::create_directories(config); }

  void set_prefs(const std::string& notebook_dir, std::vector<std::string> media) {
    AppPrefs p;
    p.notebookDir = notebook_dir;
    for (auto& m : media) p.mediaRoots.push_back(MediaRoot{"", m});
    ASSERT_TRUE(prefs::update_prefs(config, [&](AppPrefs& q) { q = p; }).ok());
  }
};

TEST_F(SchemeHandler, RootsFollowThePreferencesOnEveryCall) {
  PrefsFileRoots roots(config);
  // No preferences file at all: the default notes folder, no media roots.
  EXPECT_EQ(roots.notes_root(), (config / "notes").string());
  EXPECT_TRUE(roots.media_roots().empty());

  // A blank folder counts as none set.
  set_prefs(" \t\u3000", {});
  EXPECT_EQ(roots.notes_root(), (config / "notes").string());

  fs::path a = dir.path() / "a", b = dir.path() / "b";
  set_prefs("  " + (dir.path() / "my notes").string() + "\n", {a.string(), b.string()});
  EXPECT_EQ(roots.notes_root(), (dir.path() / "my notes").string());
  EXPECT_EQ(roots.media_roots(), (std::vector<std::string>{a.string(), b.string()}));

  // The same object sees a later change: nothing is kept between calls.
  set_prefs("", {b.string()});
  EXPECT_EQ(roots.notes_root(), (config / "notes").string());
  EXPECT_EQ(roots.media_roots(), std::vector<std::string>{b.string()});
}

TEST_F(SchemeHandler, WindowsReadWhatTheirRootsAllow) {
  fs::path media = dir.path() / "media";
  fs::path custom_notes = dir.path() / "book keeping";
  write(config / "notes" / "nb" / "pic.png", "NOTEPIC");
  write(custom_notes / "p.png", "CUSTOM");
  write(media / "a.jpg", "MEDIA");
  write(dir.path() / "elsewhere" / "b.jpg", "ELSE");

  struct Case {
    std::string label;
    fs::path path;
    int status;
    std::string body;
  };
  // Default notes folder, no media roots yet.
  for (const Case& c : std::vector<Case>{
           {"notebook", config / "notes" / "nb" / "pic.png", 200, "NOTEPIC"},
           {"notebook", custom_notes / "p.png", 403, "只能读笔记目录里的图"},
           {"medialib", media / "a.jpg", 403, "只能读媒体目录里的文件"},
           {"filesearch", dir.path() / "elsewhere" / "b.jpg", 200, "ELSE"},
           {"dock", media / "a.jpg", 403, "这个协议只有文件面板和笔记面板能用"},
       }) {
    auto r = serve_file_scheme(handle, request(c.label, c.path));
    EXPECT_EQ(r.status, c.status) << c.label << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.label << " " << c.path;
  }

  // The settings name a notes folder and a media root: the next requests
  // follow them.
  set_prefs(custom_notes.string(), {media.string()});
  for (const Case& c : std::vector<Case>{
           {"notebook", custom_notes / "p.png", 200, "CUSTOM"},
           {"notebook", config / "notes" / "nb" / "pic.png", 403, "只能读笔记目录里的图"},
           {"medialib", media / "a.jpg", 200, "MEDIA"},
           {"medialib", dir.path() / "elsewhere" / "b.jpg", 403, "只能读媒体目录里的文件"},
       }) {
    auto r = serve_file_scheme(handle, request(c.label, c.path));
    EXPECT_EQ(r.status, c.status) << c.label << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.label << " " << c.path;
  }
}

// The reply reaches the shell as the file responder made it, plus no-store:
// windows share one cache, and a cached answer must not skip the label check.
TEST_F(SchemeHandler, ReplyReachesTheShellAsItWasMadeAndIsNeverCached) {
  fs::path f = dir.path() / "k.bin";
  write(f, std::string(1000, 'k'));

  auto part = serve_file_scheme(handle, request("filesearch", f, {{"Range", "bytes=990-5000"}}));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.reason, "Partial Content");
  std::vector<std::pair<std::string, std::string>> want = {{"Content-Type", "application/octet-stream"},
                                                           {"Accept-Ranges", "bytes"},
                                                           {"Content-Length", "10"},
                                                           {"Content-Range", "bytes 990-999/1000"},
                                                           {"Cache-Control", "no-store"}};
  EXPECT_EQ(part.headers, want);
  EXPECT_EQ(part.body, std::string(10, 'k'));

  auto none = serve_file_scheme(handle, request("filesearch", f, {{"Range", "bytes=1000-"}}));
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.headers, (decltype(want){{"Content-Range", "bytes */1000"}, {"Cache-Control", "no-store"}}));
  EXPECT_EQ(none.body, "");

  auto refused = serve_file_scheme(handle, request("filesearch", dir.path()));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.reason, "Forbidden");
  EXPECT_EQ(refused.headers,
            (decltype(want){{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}));
  EXPECT_EQ(refused.body, "只能读取文件");
}

// Registered as the application's file scheme: answered on the blocking
// pool, once per request, while a tavixthumb: request goes to the thumbnail
// responder, which serves the media library's window only.
TEST_F(SchemeHandler, AnswersThroughTheApplication) {
  write(dir.path() / "pic.png", "PNGDATA");
  platform::FakeShell shell;
  auto application = std::make_unique<app::Program>(tavix::testing::shell_only_desktop(shell), paths);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::SchemeResponse> got;
  auto responder = [&](platform::SchemeResponse r) {
    std::lock_guard lk(mu);
    got.push_back(std::move(r));
    cv.notify_all();
  };
  application->serve_scheme(request("filesearch", dir.path() / "pic.png"), responder);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() == 1; }));
  }
  auto thumb = request("filesearch", dir.path() / "pic.png");
  thumb.scheme = "tavixthumb";
  application->serve_scheme(thumb, responder);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() == 2; }));
  }
  application.reset();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[0].body, "PNGDATA");
  EXPECT_EQ(got[0].headers.at(0), (std::pair<std::string, std::string>{"Content-Type", "image/png"}));
  EXPECT_EQ(got[1].status, 403);
  EXPECT_EQ(got[1].body, "这个协议只有媒体库面板能用");
}

}  // namespace
}  // namespace tavix::filesearch

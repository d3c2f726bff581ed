// The notebook window's paste hook, through the program's own wiring on a
// fake shell and a fake clipboard: the hook asks the clipboard on the
// blocking pool, as the program does, and the test runs the main thread.
#include "panels/notebook_paste.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/program.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_shell.h"
#include "support/test_program.h"
#include "text/base64.h"

namespace tavix::panels {
namespace {

using platform::FakeClipboard;

// Every byte value, and a NUL early on: the bytes travel as they are.
std::string picture_bytes() {
  std::string b = "\x89PNG\r\n\x1a\n";
  b += '\0';
  for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
  return b;
}

// The program with a clipboard, and the two page windows.
struct Rig {
  testing::TempDir dir;
  platform::FakeShell shell;
  FakeClipboard* cb = nullptr;
  std::unique_ptr<app::Program> p;

  Rig() {
    platform::Desktop d = testing::shell_only_desktop(shell);
    auto c = std::make_unique<FakeClipboard>();
    cb = c.get();
    d.clipboard = std::move(c);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    p = std::make_unique<app::Program>(std::move(d), testing::paths_in(dir), std::move(o));
    for (const char* label : {"notebook", "search"}) {
      platform::WindowOptions w;
      w.label = label;
      EXPECT_TRUE(shell.create_window(w).ok());
    }
  }

  int count(const std::string& call) {
    int n = 0;
    for (const std::string& c : shell.calls()) n += c == call;
    return n;
  }

  // Runs the main thread until `done` holds (bounded: a lost paste fails
  // the test instead of hanging it).
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      shell.run_posted();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The page's picture call of the one paste made: the decoded bytes and the
  // extension; the engine's paste must not have run.
  std::pair<std::string, std::string> picture_handed() {
    EXPECT_TRUE(pump_until([&] { return !shell.evals("notebook").empty(); }));
    const auto evals = shell.evals("notebook");
    if (evals.size() != 1) {
      ADD_FAILURE() << "evaluations: " << evals.size();
      return {};
    }
    const std::string prefix = "window.__nbPastePicture && window.__nbPastePicture(\"";
    const std::string& s = evals[0];
    EXPECT_TRUE(s.starts_with(prefix)) << s.substr(0, 80);
    const size_t close = s.find('"', prefix.size());
    auto bytes = text::base64_decode<std::string>(s.substr(prefix.size(), close - prefix.size()),
                                                  text::Base64Rule::Canonical);
    EXPECT_TRUE(bytes.ok());
    const std::string tail = s.substr(close);  // "\",\"png\")"
    EXPECT_TRUE(tail.starts_with("\",\"") && tail.ends_with("\")")) << tail;
    EXPECT_EQ(count("page-paste notebook"), 0) << "the engine pasted too";
    return {bytes.ok() ? *bytes : "", tail.size() > 5 ? tail.substr(3, tail.size() - 5) : ""};
  }
};

TEST(NotebookPaste, APictureOnTheClipboardGoesToThePageAndTheEngineNeverPastes) {
  Rig r;
  const std::string png = picture_bytes();
  // A browser's copy of a picture: markup and text beside it.
  r.cb->set_foreign({{"text/html", "<img src=\"x.png\">"}, {"image/png", png}, {"UTF8_STRING", "x.png"}});
  ASSERT_TRUE(r.shell.user_paste("notebook"));
  // Nothing reaches the page before the clipboard has answered.
  EXPECT_EQ(r.count("page-paste notebook"), 0);
  auto [bytes, ext] = r.picture_handed();
  EXPECT_EQ(bytes, png);
  EXPECT_EQ(ext, "png");
  // The page's call is the job's last act: nothing more comes of this paste.
  r.shell.run_posted();
  EXPECT_EQ(r.shell.evals("notebook").size(), 1u);
  EXPECT_EQ(r.count("page-paste notebook"), 0);
}

TEST(NotebookPaste, ThePictureTypeNamesTheExtension) {
  struct Case {
    std::vector<FakeClipboard::Target> targets;
    std::string ext;
  };
  const Case cases[] = {
      {{{"image/jpeg", "J"}}, "jpg"},
      {{{"image/webp", "W"}}, "webp"},
      {{{"image/bmp", "B"}}, "bmp"},
      // A drawing program offers every format it can write: the first one a
      // note can keep wins over an earlier one it cannot.
      {{{"image/x-ico", "I"}, {"image/tiff", "T"}, {"image/gif", "G"}, {"image/png", "P"}}, "gif"},
      // Only a kind the notes refuse: still the page's, which says why.
      {{{"image/svg+xml", "<svg/>"}}, "svg"},
      {{{"image/x\"y", "Q"}}, "x\\\"y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    Rig r;
    r.cb->set_foreign(c.targets);
    ASSERT_TRUE(r.shell.user_paste("notebook"));
    EXPECT_EQ(r.picture_handed().second, c.ext);
  }
}

TEST(NotebookPaste, WithoutAPictureThePasteGoesBackToTheEngine) {
  struct Case {
    const char* name;
    std::function<void(FakeClipboard&)> set;
  };
  const Case cases[] = {
      // Text as a terminal offers it.
      {"text only", [](FakeClipboard& c) { c.set_foreign({{"UTF8_STRING", "plain"}, {"STRING", "plain"}}); }},
      {"files", [](FakeClipboard& c) { c.set_foreign({{"text/uri-list", "file:///tmp/a.png\r\n"}}); }},
      {"nothing owned", [](FakeClipboard& c) { c.set_foreign({}); }},
      {"owner silent", [](FakeClipboard& c) {
         c.set_foreign({{"image/png", "P"}});
         c.set_busy(1);
       }},
      {"picture refused", [](FakeClipboard& c) { c.set_foreign({{"image/png", std::nullopt}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.set(*r.cb);
    ASSERT_TRUE(r.shell.user_paste("notebook"));
    EXPECT_TRUE(r.pump_until([&] { return r.count("page-paste notebook") == 1; }));
    EXPECT_TRUE(r.shell.evals("notebook").empty());
  }
}

TEST(NotebookPaste, NoOtherWindowIsHooked) {
  Rig r;
  r.cb->set_foreign({{"image/png", picture_bytes()}});
  ASSERT_TRUE(r.shell.user_paste("search"));
  // The engine's paste at once, on the main thread, without asking the clipboard.
  EXPECT_EQ(r.count("page-paste search"), 1);
  EXPECT_EQ(r.cb->target_requests(), 0);
  EXPECT_EQ(r.shell.posted_count(), 0u);
  EXPECT_TRUE(r.shell.evals("search").empty());
  EXPECT_TRUE(r.shell.evals("notebook").empty());
  EXPECT_EQ(r.count("page-paste notebook"), 0);
}

// The page, finding its focus in a text box, hands the taken paste back:
// the engine's paste runs once, in the notebook, and the clipboard is not
// asked again. No other window can have a paste run through this row.
TEST(NotebookPaste, ThePageHandsAPictureItCannotTakeBackToTheEngine) {
  Rig r;
  r.cb->set_foreign({{"image/png", picture_bytes()}, {"UTF8_STRING", "cell text"}});
  ASSERT_TRUE(r.shell.user_paste("notebook"));
  ASSERT_EQ(r.picture_handed().second, "png");
  const int asked = r.cb->target_requests();

  auto back = testing::call(*r.p, "notebook_paste_back", "{}", "notebook");
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(back.json, "null");
  EXPECT_EQ(r.count("page-paste notebook"), 1);
  r.shell.run_posted();
  EXPECT_EQ(r.count("page-paste notebook"), 1);
  EXPECT_EQ(r.cb->target_requests(), asked);
  EXPECT_EQ(r.shell.evals("notebook").size(), 1u);

  for (const char* other : {"search", "dock", "note-1"}) {
    SCOPED_TRACE(other);
    auto refused = testing::call(*r.p, "notebook_paste_back", "{}", other);
    EXPECT_FALSE(refused.ok);
  }
  EXPECT_EQ(r.count("page-paste search"), 0);
  EXPECT_EQ(r.count("page-paste notebook"), 1);
}

TEST(NotebookPasteHook, WithoutAClipboardNothingIsHooked) {
  testing::ProgramRig rig;  // a desktop without a clipboard
  platform::WindowOptions w;
  w.label = "notebook";
  ASSERT_TRUE(rig.shell.create_window(w).ok());
  ASSERT_TRUE(rig.shell.user_paste("notebook"));
  auto calls = rig.shell.calls();
  EXPECT_EQ(calls.back(), "page-paste notebook");
}

}  // namespace
}  // namespace tavix::panels

/*
 * Checks that an address is normalised and handed to an installed browser as one plain argument.
 * The fixture points the search at a temporary root, where a shell script stands in for the
 * browser and records the arguments it was started with. A test installs the script, calls
 * open_in_browser and then polls for the record, because the launched process runs on its own. Log
 * lines are collected alongside, since some errors must be logged and others must not.
 */
#include "browser/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace tavix::browser {
namespace {
namespace fs = std::filesystem;

// A stand-in browser: writes its argument vector, one per line, to `out`.
void install_stand_in(const fs::path& exe, const fs::path& out) {
  fs::create_directories(exe.parent_path());
  // The script writes to a .part file and renames it at the end. The reader polls for the final
  // name, so it can't pick up a half-written list.
  std::ofstream(exe) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
                     << ".part'\nmv '" << out.string() << ".part' '" << out.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);
}

// Polls for up to 500 x 10 ms, about 5 seconds. On a timeout the list is empty, so the callers'
// size check or at(1) fails.
std::vector<std::string> wait_for_args(const fs::path& out) {
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream f(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(f, l);) lines.push_back(l);
  return lines;
}

class OpenInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    // Candidates are looked up below this root, so a browser installed on the test machine has no
    // effect.
    env.roots = {tmp / "root"};
  }
  void TearDown() override {
    set_log_sink(nullptr);
  }
  testing::TempDir tmp;
  Env env;
  std::vector<std::string> lines;
};

TEST_F(OpenInBrowser, StartsTheBrowserWithTheNormalisedAddressAsItsOnlyArgument) {
  fs::path exe = tmp / "root" / "opt/google/chrome/chrome";
  install_stand_in(exe, tmp / "args");
  ASSERT_TRUE(open_in_browser("chrome", "  Example.COM/a b?q=$(touch pwned);x  ", env).ok());
  auto args = wait_for_args(tmp / "args");
  // Two lines: the script's own path from $0, then the whole address. A split at the space or the
  // semicolon would give more.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], exe.string());
  EXPECT_EQ(args[1], "https://example.com/a%20b?q=$(touch%20pwned);x");
  // A shell given the raw text would have run touch and left this file in the working directory.
  EXPECT_FALSE(fs::exists("pwned"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[browser] " + exe.string() + " 打开 https://example.com/a%20b?q=$(touch%20pwned);x");
}

// The address a dock item stores is the one the browser gets: the same
// Unicode white space (here an ideographic space and a no-break space) is
// trimmed.
TEST_F(OpenInBrowser, TrimsAsTheItemListDoes) {
  install_stand_in(tmp / "root" / "opt/google/chrome/chrome", tmp / "args");
  ASSERT_TRUE(open_in_browser("chrome", "\u3000example.com/p\u00a0", env).ok());
  EXPECT_EQ(wait_for_args(tmp / "args").at(1), "https://example.com/p");
}

TEST_F(OpenInBrowser, LaterCandidatesAndFoldersInTheWay) {
  // Nothing at the first places but a folder with the program's name; Chromium further down.
  fs::create_directories(tmp / "root" / "opt/google/chrome/chrome");
  // A folder exists and normally has its execute bits set, so a check for either alone would stop
  // at the first place instead of reaching this one.
  install_stand_in(tmp / "root" / "usr/bin/chromium", tmp / "args");
  ASSERT_TRUE(open_in_browser("chrome", "http://127.0.0.1:9/x", env).ok());
  auto args = wait_for_args(tmp / "args");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], (tmp / "root" / "usr/bin/chromium").string());
  EXPECT_EQ(args[1], "http://127.0.0.1:9/x");

  // Uses a fresh output file. The earlier one already exists, so waiting on it would return the
  // old arguments at once.
  install_stand_in(tmp / "root" / "usr/bin/microsoft-edge", tmp / "edge-args");
  ASSERT_TRUE(open_in_browser("edge", "http://h/", env).ok());
  EXPECT_EQ(wait_for_args(tmp / "edge-args").at(1), "http://h/");
}

TEST_F(OpenInBrowser, Errors) {
  // logged tells whether the error must also appear as exactly one log line. Refused addresses are
  // returned without one, while an unknown or missing browser is logged.
  struct Case {
    const char* browser;
    const char* url;
    const char* error;
    bool logged;
  };
  const Case cases[] = {
      {"Chrome", "example.com", "不认识的浏览器：Chrome", true},
      {"firefox", "example.com", "不认识的浏览器：firefox", true},
      {"chrome", "ftp://example.com/", "暂只支持 http/https，当前: ftp", false},
      {"chrome", "   ", "网址不能为空", false},
      {"chrome", "http://exa mple.com", "网址无效: invalid domain character", false},
      {"chrome", "example.com", "没找到 Chrome", true},
      {"edge", "example.com", "没找到 Edge", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " " + c.url);
    // Cleared per case, so the count below covers a single call.
    lines.clear();
    auto st = open_in_browser(c.browser, c.url, env);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("[browser] ") + c.error);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(OpenInBrowser, AProgramThatCannotStart) {
  fs::path exe = tmp / "root" / "opt/google/chrome/chrome";
  fs::create_directories(exe.parent_path());
  std::ofstream(exe) << "not executable";
  // Without the execute bit the file is still found as a candidate, so the error comes from
  // starting it and not from the search.
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  auto st = open_in_browser("chrome", "example.com", env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "开不了 Chrome：Permission denied");
  EXPECT_EQ(lines.back(), "[browser] 开不了 Chrome：Permission denied");
}

TEST(Candidates, RootsInOrderThenPlaces) {
  auto c = candidates("chrome", {"/a", "/b"});
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.front(), fs::path("/a/opt/google/chrome/chrome"));
  // The list holds the places under /a, then equally many under /b, so the middle element is the
  // first place under /b.
  EXPECT_EQ(c[c.size() / 2], fs::path("/b/opt/google/chrome/chrome"));
  EXPECT_TRUE(candidates("Chrome", {"/"}).empty());
  EXPECT_TRUE(candidates("", {"/"}).empty());
}

}  // namespace
}  // namespace tavix::browser

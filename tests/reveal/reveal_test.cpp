/*
 * Checks how a downloaded file's path is turned into something the desktop can open. The choice of
 * target is tested first on its own, as a function of the path and a base folder. Then the same
 * choice is followed through `reveal` into a recording opener, and last through the dispatcher of
 * a whole program. The opener's recorded calls are the evidence in the last two, so both their
 * order and their number matter.
 */
#include "reveal/reveal.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/fake_opener.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix::reveal {
namespace {
namespace fs = std::filesystem;

// Creates the missing parent folders first, since opening the stream would otherwise fail without
// a word. The stream is a temporary and closes at the end of its statement, before the mode is
// changed.
void write_file(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  if (exec) ::chmod(p.c_str(), 0755);
}

// Relative paths are resolved against the base `d`. For `gone.zip` the folder `dl` exists and is
// the target, but with `nodir` missing as well the path itself comes back. Because the result is
// absolute, a leading dash can't end up at its front.
TEST(RevealTarget, FileItselfElseItsFolderElseThePathAsGivenAlwaysAbsolute) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "dl" / "a.zip", "x");
  fs::create_directories(d / "dl" / "sub");
  struct Case {
    std::string path;
    std::optional<fs::path> want;
  } cases[] = {
      {(d / "dl" / "a.zip").string(), d / "dl" / "a.zip"},
      {(d / "dl" / "gone.zip").string(), d / "dl"},
      {(d / "dl" / "sub").string(), d / "dl"},  // a folder is no file: its parent opens
      {(d / "nodir" / "gone.zip").string(), d / "nodir" / "gone.zip"},
      {"dl/a.zip", d / "dl" / "a.zip"},
      {"-h", d},  // gone, its folder (the base) opens
      {"--version/x", d / "--version" / "x"},  // never an option of the opener
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reveal_target(c.path, d), c.want) << c.path;
}

TEST(Reveal, HandsTheTargetToTheOpenerAndNeverFails) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "dl" / "a b.zip", "x");
  platform::FakeOpener opener;
  // Nothing exists at this path or at its folder, so the path itself is handed over, made
  // absolute.
  reveal("-x/y", &opener, d);
  reveal("", &opener, d);
  reveal((d / "dl" / "a b.zip").string(), &opener, d);
  reveal("a", nullptr, d);  // no opener on this desktop: nothing happens
  using C = platform::FakeOpener::Call;
  // Four calls leave two records: the empty path has no target and the null opener can't record.
  // The space in the name arrives unchanged.
  EXPECT_EQ(opener.calls(), (std::vector<C>{{"open", (d / "-x" / "y").string()}, {"open", (d / "dl" / "a b.zip").string()}}));
}

// The row of the whole program, through its dispatcher, on a desktop whose
// opener records: the file itself, else its folder, else the path as given.
TEST(RevealDownloadRow, OpensTheFileElseItsFolderElseThePath) {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::Desktop desktop = testing::shell_only_desktop(shell);
  auto opener = std::make_unique<platform::FakeOpener>();
  // The plain pointer is taken before ownership moves to the desktop and on into the program. It
  // may be used only while the program lives.
  platform::FakeOpener* rec = opener.get();
  desktop.opener = std::move(opener);
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  app::Program program(std::move(desktop), testing::paths_in(dir), std::move(opts));

  // The names hold spaces, a semicolon and a command substitution. The recorded paths must equal
  // them exactly, so quoting or splitting on the way would fail the test.
  const fs::path file = dir.path() / "dl" / "report; rm -rf ~.pdf";
  write_file(file, "pdf");
  const std::string gone_in_folder = (dir.path() / "dl" / "gone $(id).pdf").string();
  const std::string gone_folder = (dir.path() / "nodir" / "-gone.pdf").string();
  for (const auto& p : {file.string(), gone_in_folder, gone_folder}) {
    auto a = testing::call(program, "reveal_download", nlohmann::json{{"path", p}}.dump());
    // A missing file is no error to the caller: all three calls succeed and answer null, whichever
    // target was opened.
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
  }
  using C = platform::FakeOpener::Call;
  EXPECT_EQ(rec->calls(), (std::vector<C>{{"open", file.string()}, {"open", (dir.path() / "dl").string()}, {"open", gone_folder}}));
  // A path of the wrong type is refused when the arguments are read, unlike a path that merely
  // doesn't exist.
  EXPECT_FALSE(testing::call(program, "reveal_download", R"({"path": 3})").ok);
}

}  // namespace
}  // namespace tavix::reveal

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

#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix::reveal {
namespace {
namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  if (exec) ::chmod(p.c_str(), 0755);
}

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

TEST(FindOpener, FirstExecutableInAnAbsoluteEntry) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "plain" / "xdg-open", "#!/bin/sh\n");             // not executable
  write_file(d / "good" / "xdg-open", "#!/bin/sh\n", true);
  write_file(d / "later" / "xdg-open", "#!/bin/sh\n", true);
  fs::create_directories(d / "folder" / "xdg-open");               // a folder of that name
  const std::string abs = (d / "plain").string() + ":" + (d / "folder").string() + "::rel:" + (d / "good").string() +
                          ":" + (d / "later").string();
  EXPECT_EQ(find_opener(abs), d / "good" / "xdg-open");
  EXPECT_EQ(find_opener((d / "plain").string()), std::nullopt);
  EXPECT_EQ(find_opener(""), std::nullopt);
}

TEST(Reveal, StartsTheOpenerWithTheTargetOnlyAndNeverFails) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "bin" / "xdg-open", "#!/bin/sh\n", true);
  std::vector<std::pair<fs::path, fs::path>> spawned;
  Env env{(d / "bin").string(), d, [&](const fs::path& exe, const fs::path& target) -> Status {
            spawned.emplace_back(exe, target);
            return Error{"no such program"};
          }};
  reveal("-x/y", env);
  reveal("", env);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], std::make_pair(d / "bin" / "xdg-open", d / "-x" / "y"));
  env.path_env = "";
  reveal("a", env);  // no opener: logged, nothing started
  EXPECT_EQ(spawned.size(), 1u);
}

// The row of the whole program, through its dispatcher: the opener found on
// PATH gets exactly one argument, the absolute target.
TEST(RevealDownloadRow, OpensThroughXdgOpenWithAnArgumentVector) {
  testing::TempDir bin;
  const fs::path out = bin.path() / "args";
  write_file(bin.path() / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out.string() + ".tmp'\nmv '" +
                                          out.string() + ".tmp' '" + out.string() + "'\n",
             true);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  testing::ProgramRig rig;
  ::setenv("PATH", saved.c_str(), 1);

  const fs::path file = rig.dir.path() / "dl" / "report; rm -rf ~.pdf";
  write_file(file, "pdf");
  struct Case {
    std::string path;
    std::string args;
  } cases[] = {
      {file.string(), "[" + file.string() + "]"},
      {(rig.dir.path() / "dl" / "gone $(id).pdf").string(), "[" + (rig.dir.path() / "dl").string() + "]"},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    auto a = rig.call("reveal_download", nlohmann::json{{"path", c.path}}.dump());
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, "null");
    std::string got;
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::getline(std::ifstream(out), got);
    EXPECT_EQ(got, c.args) << c.path;
  }
  EXPECT_FALSE(rig.call("reveal_download", R"({"path": 3})").ok);
}

}  // namespace
}  // namespace tavix::reveal

// The program's file search over its own index, the roots given by
// TAVIX_FILE_INDEX_ROOTS through the program's environment.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/program.h"
#include "fileindex/file_index.h"
#include "support/test_program.h"

namespace tavix::fileindex {
namespace {
namespace fs = std::filesystem;

TEST(ProgramIndex, TheOverrideRootsAnswerTheSearchAndTheTableIsSavedPrivately) {
  testing::TempDir tree;
  fs::create_directories(tree.path() / "pics");
  std::ofstream(tree.path() / "pics" / "holiday photo.png") << "png";
  std::ofstream(tree.path() / "notes.txt") << "n";
  app::ProgramOptions opts;
  opts.env = [root = tree.path().string()](std::string_view name) -> std::optional<std::string> {
    if (name == "TAVIX_FILE_INDEX_ROOTS") return root;
    if (name == "HOME") return std::string("/nonexistent-home");
    return std::nullopt;
  };
  testing::ProgramRig rig(std::move(opts));
  ASSERT_NE(rig.program->file_index(), nullptr);
  // The first search starts the index; until its walk ends it answers as an
  // engine not running.
  nlohmann::json hits;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    auto a = rig.call("search_files", R"({"query":"holiday photo","cat":"all","matchPath":false})", "filesearch");
    if (a.ok) {
      hits = nlohmann::json::parse(a.json);
      break;
    }
    EXPECT_NE(a.json.find("Everything 未运行"), std::string::npos) << a.json;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(hits.is_object());
  EXPECT_EQ(hits["total"], 1);
  EXPECT_EQ(hits["hits"][0]["path"], (tree.path() / "pics" / "holiday photo.png").string());
  EXPECT_EQ(hits["hits"][0]["kind"], "image");

  rig.program.reset();  // the exit step saves the table
  fs::path saved = rig.dir.path() / "local" / std::string(kSavedTableFile);
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tavix::fileindex

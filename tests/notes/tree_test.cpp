#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notes/tree.h"
#include "notes_fixture.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

std::vector<std::string> names(const std::vector<NoteMeta>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.name);
  return out;
}

std::vector<std::string> paths(const NotebookList& list) {
  std::vector<std::string> out;
  for (const auto& b : list.books) out.push_back(b.path + "@" + std::to_string(b.depth));
  return out;
}

TEST(ListNotebooks, MissingRootGetsTheDefaultNotebook) {
  NotesRoot t;
  auto list = list_notebooks(t.root());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->root, t.root().string());
  ASSERT_EQ(list->books.size(), 1u);
  EXPECT_EQ(list->books[0].name, "默认");
  EXPECT_EQ(list->books[0].path, "默认");
  EXPECT_EQ(list->books[0].depth, 0u);
  EXPECT_TRUE(list->loose.empty());
  EXPECT_TRUE(t.has("默认"));
}

TEST(ListNotebooks, LooseNotesStillGetTheDefaultNotebook) {
  NotesRoot t;
  t.put("散记.md", "x");
  auto list = list_notebooks(t.root());
  EXPECT_EQ(paths(*list), std::vector<std::string>{"默认@0"});
  ASSERT_EQ(list->loose.size(), 1u);
  EXPECT_EQ(list->loose[0].book, "");
  EXPECT_EQ(list->loose[0].name, "散记");
  EXPECT_EQ(list->loose[0].size, 1u);
}

TEST(ListNotebooks, RootThatIsAFileFails) {
  NotesRoot t;
  std::ofstream(t.root()) << "";
  auto list = list_notebooks(t.root());
  ASSERT_FALSE(list.ok());
  EXPECT_TRUE(list.error().starts_with("建不了笔记目录：")) << list.error();
}

TEST(ListNotebooks, HidesDotFoldersAssetsAndLinksButNotAssetsWithACapital) {
  NotesRoot t;
  t.put(".git/a.md", "");
  t.put(".obsidian/b.md", "");
  t.put("assets/c.md", "");
  t.put("Assets/d.md", "");
  t.put("书/e.md", "");
  std::filesystem::create_directories(t.outside());
  std::filesystem::create_directory_symlink(t.root() / "书", t.root() / "link");
  std::filesystem::create_directory_symlink(t.outside(), t.root() / "书" / "out");
  std::filesystem::create_symlink(t.root() / "书" / "e.md", t.root() / "书" / "f.md");
  auto list = list_notebooks(t.root());
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"Assets@0", "书@0"}));
  EXPECT_EQ(names(list->books[1].notes), std::vector<std::string>{"e"});
}

TEST(ListNotebooks, WhichFilesAreNotes) {
  NotesRoot t;
  for (std::string f : {"a.md", "b.MD", "c.Markdown", "d.markdown", "e.txt", ".md", "a.b.md", "x\\y.md"})
    t.put("书/" + f, "");
  t.mkdir("书/x.md");
  ::mkfifo((t.root() / "书" / "pipe.md").c_str(), 0600);
  for (std::string f : {"a.md", "b.MD", "c.Markdown", "d.markdown", "a.b.md", "x\\y.md"}) t.set_mtime("书/" + f, 5000);
  auto list = list_notebooks(t.root());
  // The folder x.md is a notebook below 书, not a note.
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"书@0", "书/x.md@1"}));
  EXPECT_EQ(names(list->books[0].notes), (std::vector<std::string>{"a", "a.b", "b", "c", "d", "x\\y"}));
}

TEST(ListNotebooks, OrderOfNotesAndNotebooks) {
  NotesRoot t;
  for (std::string b : {"b", "A", "c"}) t.mkdir(b);
  t.put("b/a.md", "");
  t.put("b/B.md", "");
  t.put("b/new.md", "");
  t.set_mtime("b/a.md", 1000);
  t.set_mtime("b/B.md", 1000);
  t.set_mtime("b/new.md", 1700000000123);
  t.mkdir("研发工作/2024/Q1");
  t.mkdir("研发工作/2023");
  auto list = list_notebooks(t.root());
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"A@0", "b@0", "c@0", "研发工作@0", "研发工作/2023@1",
                                                    "研发工作/2024@1", "研发工作/2024/Q1@2"}));
  EXPECT_EQ(list->books[6].name, "Q1");
  EXPECT_EQ(names(list->books[1].notes), (std::vector<std::string>{"new", "B", "a"}));
  EXPECT_EQ(list->books[1].notes[0].mtime, 1700000000123u);
}

TEST(ListNotebooks, ANoteWrittenBefore1970HasTokenZero) {
  NotesRoot t;
  t.put("书/old.md", "");
  t.set_mtime("书/old.md", -5000);
  auto list = list_notebooks(t.root());
  ASSERT_EQ(list->books[0].notes.size(), 1u);
  EXPECT_EQ(list->books[0].notes[0].mtime, 0u);
}

TEST(ListNotebooks, ANotebookWhoseNameHoldsABackslashIsListed) {
  NotesRoot t;
  t.put("p\\q/n.md", "");
  auto list = list_notebooks(t.root());
  ASSERT_EQ(list->books.size(), 1u);
  EXPECT_EQ(list->books[0].path, "p\\q");
  EXPECT_EQ(names(list->books[0].notes), std::vector<std::string>{"n"});
}

}  // namespace
}  // namespace tavix::notes

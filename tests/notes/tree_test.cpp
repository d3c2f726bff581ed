/*
 * Checks how a folder of note files is listed: list_notebooks returns the notebooks as a flat list
 * with depth and note count, plus the number of loose notes, and list_notes_page returns the notes
 * of one notebook a page at a time. The tests build real files under a NotesRoot, then call the
 * listing functions on its root. Small helpers flatten the results into names or strings, so one
 * comparison covers content and order together. Where notes are ordered, modification times are
 * set by hand, because the time of writing would otherwise decide.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

// Writes a notebook as path@depth#count, so "书/x.md@1#0" is a folder one level below 书 that holds
// no notes.
std::vector<std::string> paths(const NotebookTree& tree) {
  std::vector<std::string> out;
  for (const auto& b : tree.books) out.push_back(b.path + "@" + std::to_string(b.depth) + "#" + std::to_string(b.count));
  return out;
}

// Every note of a notebook, asked a page at a time as the rail asks.
std::vector<NoteMeta> notes_of(const NotesRoot& t, const std::string& book, std::uint32_t page = 2) {
  std::vector<NoteMeta> out;
  // The offset grows by the page size, not by what came back, so page must not exceed the
  // listing's own cap or notes would be skipped. With the default of 2, six notes take three full
  // pages and a fourth, empty one that ends the loop.
  for (std::uint64_t offset = 0;; offset += page) {
    auto p = list_notes_page(t.root(), book, offset, page);
    EXPECT_TRUE(p.ok());
    if (!p.ok() || p->notes.empty()) break;
    out.insert(out.end(), p->notes.begin(), p->notes.end());
  }
  return out;
}

// Listing also writes: the root does not exist yet, and the call creates it together with the
// default notebook.
TEST(ListNotebooks, MissingRootGetsTheDefaultNotebook) {
  NotesRoot t;
  auto list = list_notebooks(t.root());
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->root, t.root().string());
  ASSERT_EQ(list->books.size(), 1u);
  EXPECT_EQ(list->books[0].name, "默认");
  EXPECT_EQ(list->books[0].path, "默认");
  EXPECT_EQ(list->books[0].depth, 0u);
  EXPECT_EQ(list->books[0].count, 0u);
  EXPECT_EQ(list->loose, 0u);
  EXPECT_TRUE(t.has("默认"));
}

TEST(ListNotebooks, LooseNotesStillGetTheDefaultNotebook) {
  NotesRoot t;
  t.put("散记.md", "x");
  auto list = list_notebooks(t.root());
  EXPECT_EQ(paths(*list), std::vector<std::string>{"默认@0#0"});
  EXPECT_EQ(list->loose, 1u);
  // An empty notebook path asks for the notes lying directly in the root, the ones counted as
  // loose.
  auto loose = notes_of(t, "");
  ASSERT_EQ(loose.size(), 1u);
  EXPECT_EQ(loose[0].book, "");
  EXPECT_EQ(loose[0].name, "散记");
  EXPECT_EQ(loose[0].size, 1u);
}

TEST(ListNotebooks, RootThatIsAFileFails) {
  NotesRoot t;
  // Opening the stream leaves an empty regular file at the root's path, so no directory can be
  // made there.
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
  // Three links: to a notebook inside the root, to a folder outside it, and to a note. Following
  // the first would list 书 twice, and following the last would raise its count to 2.
  std::filesystem::create_directory_symlink(t.root() / "书", t.root() / "link");
  std::filesystem::create_directory_symlink(t.outside(), t.root() / "书" / "out");
  std::filesystem::create_symlink(t.root() / "书" / "e.md", t.root() / "书" / "f.md");
  auto list = list_notebooks(t.root());
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"Assets@0#1", "书@0#1"}));
  EXPECT_EQ(names(notes_of(t, "书")), std::vector<std::string>{"e"});
}

TEST(ListNotebooks, WhichFilesAreNotes) {
  NotesRoot t;
  // Six of the eight count. The extension matches in either case, while e.txt and a bare .md,
  // which has no name before the dot, are left out.
  for (std::string f : {"a.md", "b.MD", "c.Markdown", "d.markdown", "e.txt", ".md", "a.b.md", "x\\y.md"})
    t.put("书/" + f, "");
  t.mkdir("书/x.md");
  ::mkfifo((t.root() / "书" / "pipe.md").c_str(), 0600);
  // Equal times leave the order to the name alone; otherwise the latest written would come first.
  for (std::string f : {"a.md", "b.MD", "c.Markdown", "d.markdown", "a.b.md", "x\\y.md"}) t.set_mtime("书/" + f, 5000);
  auto list = list_notebooks(t.root());
  // The folder x.md is a notebook below 书, not a note.
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"书@0#6", "书/x.md@1#0"}));
  // Just the last extension is cut, so a.b.md becomes a.b.
  EXPECT_EQ(names(notes_of(t, "书")), (std::vector<std::string>{"a", "a.b", "b", "c", "d", "x\\y"}));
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
  // A parent comes directly before its children, and siblings are sorted by name: 2023 precedes
  // 2024 although it was made later. Depth counts from 0 at the top level, which puts Q1 at 2.
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"A@0#0", "b@0#3", "c@0#0", "研发工作@0#0", "研发工作/2023@1#0",
                                                    "研发工作/2024@1#0", "研发工作/2024/Q1@2#0"}));
  EXPECT_EQ(list->books[6].name, "Q1");
  auto b = notes_of(t, "b");
  // The newest note leads. The other two share a time and compare by bytes, so "B" (0x42) comes
  // before "a" (0x61).
  EXPECT_EQ(names(b), (std::vector<std::string>{"new", "B", "a"}));
  EXPECT_EQ(b[0].mtime, 1700000000123u);
}

TEST(ListNotebooks, ANoteWrittenBefore1970HasTokenZero) {
  NotesRoot t;
  t.put("书/old.md", "");
  t.set_mtime("书/old.md", -5000);
  auto notes = notes_of(t, "书");
  ASSERT_EQ(notes.size(), 1u);
  // A negative time is reported as 0 instead of wrapping round to a huge value.
  EXPECT_EQ(notes[0].mtime, 0u);
}

// The backslash is an ordinary character in a name here, not a separator: the notebook stays at
// the top level, and its listed path can be passed back to ask for its notes.
TEST(ListNotebooks, ANotebookWhoseNameHoldsABackslashIsListed) {
  NotesRoot t;
  t.put("p\\q/n.md", "");
  auto list = list_notebooks(t.root());
  ASSERT_EQ(list->books.size(), 1u);
  EXPECT_EQ(list->books[0].path, "p\\q");
  EXPECT_EQ(names(notes_of(t, "p\\q")), std::vector<std::string>{"n"});
}

// A notebook of many notes is listed by its count alone, and its notes
// come in pages that meet end to end in the listing's order (newest first,
// then by name), asked from anywhere in the list; a page is bounded
// whatever it asks, and one past the end is empty.
TEST(ListNotes, ALargeFolderCountedAndPagedInOrder) {
  NotesRoot t;
  constexpr int kNotes = 30000;
  t.mkdir("大");
  for (int i = 0; i < kNotes; ++i) {
    std::string name = "大/n" + std::to_string(i) + ".md";
    t.put(name, "");
    t.set_mtime(name, 1000 + (i % 7) * 1000);  // seven times, many notes each
  }
  // A note in a subfolder counts for that subfolder alone, so 大 stays at 30000.
  t.put("大/sub/s.md", "");
  auto list = list_notebooks(t.root());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(paths(*list), (std::vector<std::string>{"大@0#30000", "大/sub@1#1"}));
  std::vector<NoteMeta> want;
  for (int i = 0; i < kNotes; ++i) want.push_back({"大", "n" + std::to_string(i), 1000u + (i % 7) * 1000u, 0});
  // The expected order is worked out separately from the listing. Each time is shared by about
  // 4286 notes, so inside a page the name mostly decides, compared as text: n10 comes before n2.
  std::stable_sort(want.begin(), want.end(), [](const NoteMeta& a, const NoteMeta& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name < b.name;
  });
  // Pages of the rail's size, asked out of order, meet end to end.
  std::vector<NoteMeta> got(kNotes);
  // The last page is asked first, so a page cannot depend on earlier ones having been read. 29800
  // + 200 ends exactly at the last note.
  for (std::uint64_t offset : {std::uint64_t{29800}, std::uint64_t{0}, std::uint64_t{12345}}) {
    auto p = list_notes_page(t.root(), "大", offset, 200);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->total, static_cast<std::uint64_t>(kNotes));
    ASSERT_EQ(p->notes.size(), 200u);
    for (std::size_t k = 0; k < 200; ++k) EXPECT_EQ(p->notes[k], want[offset + k]) << offset + k;
  }
  auto capped = list_notes_page(t.root(), "大", 100, 100000);
  ASSERT_TRUE(capped.ok());
  // 29900 notes remain after offset 100, so it is the cap that limits this page, not the end of
  // the list.
  EXPECT_EQ(capped->notes.size(), kMaxNotesPage);
  auto tail = list_notes_page(t.root(), "大", kNotes - 3, 200);
  EXPECT_EQ(tail->notes.size(), 3u);
  auto past = list_notes_page(t.root(), "大", kNotes + 5, 200);
  EXPECT_TRUE(past->notes.empty());
  // The total is still reported past the end.
  EXPECT_EQ(past->total, static_cast<std::uint64_t>(kNotes));
  EXPECT_EQ(list_notes_page(t.root(), "../x", 0, 10).error(), "笔记本名字不对：../x");
  // A well-formed name with no folder behind it is an empty notebook, while a path that climbs out
  // of the root is an error.
  auto gone = list_notes_page(t.root(), "不在", 0, 10);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->total, 0u);
}

}  // namespace
}  // namespace tavix::notes

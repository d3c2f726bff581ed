/*
 * Notebook folders are created and renamed here under a temporary root. The name or path that
 * comes back may differ from the typed one through cleaning or numbering, so the tests check the
 * returned value.
 */
#include <gtest/gtest.h>

#include "notes/notebooks.h"
#include "notes_fixture.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

TEST(CreateNotebook, NamesAreCleanedNumberedAndShareNotesNames) {
  NotesRoot t;
  EXPECT_EQ(*create_notebook(t.root(), "新笔记本"), "新笔记本");
  EXPECT_EQ(*create_notebook(t.root(), "新笔记本"), "新笔记本-2");
  t.put("散.md", "");
  // The note "散.md" already holds the name, so the folder is numbered.
  EXPECT_EQ(*create_notebook(t.root(), "散"), "散-2");
  EXPECT_EQ(*create_notebook(t.root(), " 报告.md "), "报告");
  // Names the walk would hide, and names no new entry may take.
  for (std::string bad : {"a/b", "con", "x.", ".git", "assets", "a\\b"}) {
    auto r = create_notebook(t.root(), bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "这个名字不能用：" + bad);
  }
  // Only the exact spelling "assets" is refused.
  EXPECT_TRUE(create_notebook(t.root(), "Assets").ok());
}

TEST(RenameNotebook, Cases) {
  NotesRoot t;
  t.put("a/b/n.md", "N");
  t.mkdir("z");
  EXPECT_EQ(rename_notebook(t.root(), "", "x").error(), "笔记根本身不能改名");
  // The first argument is a path from the root, the second a single name that replaces its last
  // part: "a/b" becomes "a/c".
  EXPECT_EQ(*rename_notebook(t.root(), "a/b", "c"), "a/c");
  EXPECT_EQ(t.get("a/c/n.md"), "N");
  EXPECT_EQ(*rename_notebook(t.root(), "a", "a"), "a");
  EXPECT_EQ(rename_notebook(t.root(), "a", "z").error(), "已经有一个叫「z」的笔记本了");
  EXPECT_EQ(rename_notebook(t.root(), "a", ".hidden").error(), "这个名字不能用：.hidden");
  EXPECT_EQ(rename_notebook(t.root(), "a", "assets").error(), "这个名字不能用：assets");
  EXPECT_TRUE(rename_notebook(t.root(), "nope", "q").error().starts_with("改不了名字："));
  for (std::string bad : {"../x", "C:/x"}) {
    EXPECT_EQ(rename_notebook(t.root(), bad, "q").error(), "笔记本名字不对：" + bad);
  }
  // Names differ by case here: a case-only change is a rename.
  EXPECT_EQ(*rename_notebook(t.root(), "a", "A"), "A");
  EXPECT_EQ(t.get("A/c/n.md"), "N");
}

}  // namespace
}  // namespace tavix::notes

/*
 * These tests pin how typed names and stored addresses turn into paths below a notes root. The
 * path checks run on a fixed root that no test creates; only the last test needs a real directory,
 * which it hands over as an open descriptor. Addressing an entry that exists is looser than naming
 * a new one, and both sides are pinned here, so moving a rule from one to the other fails a test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "notes/folder.h"
#include "notes/names.h"
#include "support/temp_dir.h"

namespace tavix::notes {
namespace {

const std::filesystem::path kRoot = "/r/notes";

TEST(BookNameCheck, RefusesEverySegmentThatCouldLeaveTheRoot) {
  for (std::string bad : {"a/", "/a", "a//b", "./a", "a/../b", "..", "C:/x", "a:b", "a\tb", "a\nb"}) {
    auto r = book_name_check(kRoot, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "笔记本名字不对：" + bad);
  }
}

TEST(BookNameCheck, SplitsAtSlashOnlyAndAcceptsNamesANewEntryCouldNotTake) {
  EXPECT_EQ(book_name_check(kRoot, "")->folder, kRoot);
  EXPECT_EQ(book_name_check(kRoot, "研发工作/2024")->folder, kRoot / "研发工作" / "2024");
  EXPECT_EQ(book_name_check(kRoot, "研发工作/2024")->rel, "研发工作/2024");
  // On this file system "\" is part of a name: p\q is one notebook.
  EXPECT_EQ(book_name_check(kRoot, "p\\q")->folder, kRoot / "p\\q");
  // valid_entry_name refuses names like these for new entries, but a folder already on disk under
  // one must stay reachable.
  for (std::string odd : {"CON", "x.", "a*b"}) EXPECT_TRUE(book_name_check(kRoot, odd).ok()) << odd;
}

TEST(NoteNameCheck, TestsTheNameBeforeTheNotebook) {
  for (std::string bad : {"", "a/b", "..", "a\x01"}) {
    // The notebook "../x" is bad as well, so the error text shows which of the two was tested
    // first.
    auto r = note_name_check(kRoot, "../x", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "笔记名字不对：" + bad);
  }
  EXPECT_EQ(note_name_check(kRoot, "研发工作", "周报")->path(), kRoot / "研发工作" / "周报.md");
  EXPECT_EQ(note_name_check(kRoot, "", "周报")->path(), kRoot / "周报.md");
  // ".md" is appended to the name as it stands, so the dot in "a." survives.
  EXPECT_EQ(note_name_check(kRoot, "", "a.").value().file, "a..md");
  EXPECT_EQ(note_name_check(kRoot, "p\\q", "x\\y")->path(), kRoot / "p\\q" / "x\\y.md");
}

TEST(ValidEntryName, CleansOrRefusesTypedNames) {
  struct Case {
    std::string typed;
    std::optional<std::string> want;
  };
  // The file name, with its ".md", holds at most 255 bytes: 84 Chinese
  // characters (252 bytes) pass, 85 do not, nor the 100 the character
  // count alone would let through.
  auto han = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "字";
    return s;
  };
  // Four bytes each: 63 of them plus ".md" make 255 bytes and fit, 64 make 259.
  auto emoji = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\U0001F600";
    return s;
  };
  std::string han100 = han(100);
  // The extension is dropped once, so "a.md.md" becomes "a.md". The character limit counts the
  // typed form: 97 letters plus ".md" are 100 characters and pass, 98 plus ".md" are 101 and do
  // not.
  const Case cases[] = {
      {"报告.md", "报告"},        {"报告.MD", "报告"},      {"报告.Markdown", "报告"},
      {"\u3000 报告.md\u00a0 ", "报告"}, {"a.b", "a.b"},   {"a.md.md", "a.md"},
      {"console", "console"},    {"COM0", "COM0"},          {"LPT10", "LPT10"},
      {han(84), han(84)},        {han(84) + ".md", han(84)}, {std::string(97, 'a') + ".md", std::string(97, 'a')},
      {han(85), std::nullopt},   {han100, std::nullopt},   {emoji(63), emoji(63)}, {emoji(64), std::nullopt},
      {"", std::nullopt},        {"   ", std::nullopt},     {".md", std::nullopt},
      {".markdown", std::nullopt}, {"x.", std::nullopt},    {"a/b", std::nullopt},
      {"a\\b", std::nullopt},    {"con", std::nullopt},     {"Con.md", std::nullopt},
      {"NUL.md", std::nullopt},  {"LPT1.txt", std::nullopt}, {"aux.txt", std::nullopt},
      {han100 + "字", std::nullopt}, {std::string(98, 'a') + ".md", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_entry_name(c.typed), c.want) << c.typed;
  for (char bad : std::string("\"*:<>?|")) {
    EXPECT_EQ(valid_entry_name(std::string("a") + bad + "b"), std::nullopt) << bad;
  }
}

TEST(RelBookPath, JoinsTheComponentsBelowTheRoot) {
  EXPECT_EQ(rel_book_path(kRoot, kRoot / "研发工作" / "2025"), "研发工作/2025");
  EXPECT_EQ(rel_book_path(kRoot, kRoot), "");
  // A path outside the root gives the same empty result as the root itself.
  EXPECT_EQ(rel_book_path(kRoot, "/elsewhere/x"), "");
}

TEST(UniqueNotePath, NotesAndFoldersShareOneSetOfNames) {
  testing::TempDir dir;
  UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  auto touch = [&](const std::string& n) { std::ofstream(dir / n) << ""; };
  EXPECT_EQ(unique_note_path(fd.get(), "新笔记"), "新笔记");
  touch("新笔记-2.md");
  // The plain name is tried first, so a taken "-2" does not matter while it is free.
  EXPECT_EQ(unique_note_path(fd.get(), "新笔记"), "新笔记");
  touch("新笔记.md");
  EXPECT_EQ(unique_note_path(fd.get(), "新笔记"), "新笔记-3");
  std::filesystem::create_directory(dir / "新笔记本");
  // A folder has no ".md", yet its bare name blocks a note of that name.
  EXPECT_EQ(unique_note_path(fd.get(), "新笔记本"), "新笔记本-2");
}

}  // namespace
}  // namespace tavix::notes

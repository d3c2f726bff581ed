/*
 * Loading, saving, creating and renaming notes run here against real files, with a fresh temporary
 * root for each test that touches the disk. Errors and default names are compared as text, so the
 * interface language matters, and English is switched on only within a scope. A load returns the
 * modification time, which goes back into the next write as a token to detect changes made in
 * between. The address tests put links and competing threads in the way and then look at what is
 * left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "i18n/i18n.h"
#include "notes/note_files.h"
#include "notes_fixture.h"
#include "text/trim.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

constexpr std::string_view kGbk = "CP936";

// Switches the interface language for as long as the object lives. The override is shared by the
// whole program, so the destructor must reset it or later tests would see English names. It resets
// to Unset, not to the earlier value, so two of these must not be nested.
class English {
 public:
  English() { LANG_OVERRIDE = LangOverride::English; }
  ~English() { LANG_OVERRIDE = LangOverride::Unset; }
};

TEST(ReadNote, ByteOrderMarkStaysAndNonUtf8IsDecodedFromTheCodePage) {
  NotesRoot t;
  t.put("书/bom.md", "\xEF\xBB\xBFhi");
  t.put("书/gbk.md", "\xD6\xD0\xCE\xC4");  // 中文 in GBK
  auto bom = load_note(t.root(), "书", "bom", kGbk);
  EXPECT_EQ(bom->text, "\xEF\xBB\xBFhi");
  auto gbk = load_note(t.root(), "书", "gbk", kGbk);
  EXPECT_EQ(gbk->text, "中文");
  // The next write stores it as UTF-8.
  ASSERT_TRUE(write_note(t.root(), "书", "gbk", gbk->text, gbk->mtime, std::nullopt, false, kGbk).ok());
  EXPECT_EQ(t.get("书/gbk.md"), "中文");
  // Text is written as handed in: without the mark in it, the file loses its mark.
  ASSERT_TRUE(write_note(t.root(), "书", "bom", "hi", std::nullopt, std::nullopt, false, kGbk).ok());
  EXPECT_EQ(t.get("书/bom.md"), "hi");
}

TEST(ReadNote, FailuresInTheirOrder) {
  NotesRoot t;
  t.mkdir("书");
  ::mkfifo((t.root() / "书" / "pipe.md").c_str(), 0600);
  // The first case is wrong in both parts and must report the note name. With a blocking open the
  // FIFO case would hang rather than fail, since no writer ever comes.
  struct Case {
    std::string book, name, want_prefix;
  } cases[] = {
      {"../x", "a/b", "笔记名字不对：a/b"},
      {"../x", "a", "笔记本名字不对：../x"},
      {"书", "gone", "读不出来："},
      {"书", "pipe", "读不出来："},  // a FIFO is never opened for reading
  };
  for (const auto& c : cases) {
    auto r = load_note(t.root(), c.book, c.name, kGbk);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.want_prefix)) << r.error();
  }
}

// A write goes through if the token equals the file's time, if there is no token, if the base
// equals the text on disk, or if it is forced. Otherwise the call still succeeds, but reports
// written as false and leaves the file alone.
TEST(WriteNote, TheSaveRule) {
  NotesRoot t;
  t.put("书/n.md", "disk");
  auto read = load_note(t.root(), "书", "n", kGbk);
  // This is later than the file's own time, so a test for "file newer than token" would let it
  // pass; only a comparison for equality refuses it.
  const std::uint64_t stale = read->mtime + 1;
  struct Case {
    const char* what;
    std::optional<std::uint64_t> mtime;
    std::optional<std::string_view> base;
    bool force;
    bool written;
  } cases[] = {
      {"fresh token", read->mtime, std::nullopt, false, true},
      {"no token", std::nullopt, std::nullopt, false, true},
      {"stale, base equal", stale, "disk", false, true},
      {"stale, base differs", stale, "other", false, false},
      {"stale, no base", stale, std::nullopt, false, false},
      {"stale, forced", stale, "other", true, true},
  };
  for (const auto& c : cases) {
    t.put("书/n.md", "disk");
    // Writing the file again moved its time; without setting it back, the fresh token would be
    // stale.
    t.set_mtime("书/n.md", static_cast<long long>(read->mtime));
    auto w = write_note(t.root(), "书", "n", "new", c.mtime, c.base, c.force, kGbk);
    ASSERT_TRUE(w.ok()) << c.what;
    EXPECT_EQ(w->written, c.written) << c.what;
    EXPECT_EQ(t.get("书/n.md"), c.written ? "new" : "disk") << c.what;
    if (!c.written) {
      // A refusal hands back the time of the file on disk, not the caller's token.
      EXPECT_EQ(w->mtime, read->mtime) << c.what;
    }
    if (c.written) {
      // The returned time is what a new load would give, so the next save can use it without
      // reading again.
      EXPECT_EQ(w->mtime, load_note(t.root(), "书", "n", kGbk)->mtime) << c.what;
    }
  }
}

TEST(WriteNote, ADeletedNoteIsRefusedUnlessForcedWhichRecreatesItsFolder) {
  NotesRoot t;
  t.put("书/n.md", "x");
  auto read = load_note(t.root(), "书", "n", kGbk);
  std::filesystem::remove_all(t.root() / "书");
  auto refused = write_note(t.root(), "书", "n", "y", read->mtime, "x", false, kGbk);
  EXPECT_FALSE(refused->written);
  // Zero stands for a note that is not there. The base "x" does not help, as there is no text left
  // to compare it with.
  EXPECT_EQ(refused->mtime, 0u);
  EXPECT_FALSE(t.has("书"));
  auto forced = write_note(t.root(), "书", "n", "y", read->mtime, "x", true, kGbk);
  EXPECT_TRUE(forced->written);
  EXPECT_EQ(t.get("书/n.md"), "y");
}

TEST(CreateNote, DefaultNamesNumberedAndFoldersTakeNames) {
  NotesRoot t;
  EXPECT_EQ(create_note(t.root(), "书", std::nullopt)->name, "新笔记");
  // A name of nothing but white space, the ideographic space included, counts as no name.
  EXPECT_EQ(create_note(t.root(), "书", "  \u3000")->name, "新笔记-2");
  t.mkdir("书/新笔记-3");
  auto third = create_note(t.root(), "书", std::nullopt);
  EXPECT_EQ(third->name, "新笔记-4");
  EXPECT_EQ(third->book, "书");
  EXPECT_EQ(third->size, 0u);
  EXPECT_EQ(t.get("书/新笔记-4.md"), "");
  {
    English en;
    EXPECT_EQ(create_note(t.root(), "en", std::nullopt)->name, "New note");
    EXPECT_EQ(create_note(t.root(), "en", std::nullopt)->name, "New note-2");
  }
}

TEST(CreateNote, RefusedNamesAfterTheFolderIsMade) {
  NotesRoot t;
  for (std::string bad : {"con", "a\\b", "x."}) {
    auto r = create_note(t.root(), "新本", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "这个名字不能用：" + bad);
  }
  // The folder is made before the note name is checked, so it remains after a refusal.
  EXPECT_TRUE(t.has("新本"));
  EXPECT_EQ(create_note(t.root(), "../x", std::nullopt).error(), "笔记本名字不对：../x");
}

TEST(RenameNote, Cases) {
  NotesRoot t;
  t.put("书/a.md", "A");
  t.put("书/b.md", "B");
  t.set_mtime("书/a.md", 123456);
  EXPECT_EQ(*rename_note(t.root(), "书", "a", "a"), "a");
  // The new name is cleaned before the clash is looked for, hence "b" in the message; a refused
  // name is quoted as typed, spaces included.
  EXPECT_EQ(rename_note(t.root(), "书", "a", "b.md").error(), "已经有一条叫「b」的笔记了");
  EXPECT_EQ(rename_note(t.root(), "书", "a", " c\\d ").error(), "这个名字不能用： c\\d ");
  EXPECT_EQ(rename_note(t.root(), "书", "a/", "c").error(), "笔记名字不对：a/");
  EXPECT_TRUE(rename_note(t.root(), "书", "gone", "c").error().starts_with("改不了名字："));
  // Names differ by case here: a case-only change is a rename.
  EXPECT_EQ(*rename_note(t.root(), "书", "a", "A"), "A");
  EXPECT_EQ(t.get("书/A.md"), "A");
  EXPECT_FALSE(t.has("书/a.md"));
  // A rename keeps the modification time, so a token read before it still matches.
  EXPECT_EQ(load_note(t.root(), "书", "A", kGbk)->mtime, 123456u);
}

TEST(NoteExtensions, MarkdownInAnyCaseOpensAndKeepsItsExtension) {
  NotesRoot t;
  t.put("书/a.md", "plain");
  t.put("书/a.markdown", "long");
  t.put("书/b.MD", "upper");
  t.put("书/c.Markdown", "mixed");
  t.put("书/d.markdown", "lower");
  // "a" exists with both extensions, and the ".md" file wins.
  struct Case {
    std::string name, text;
  } cases[] = {{"a", "plain"}, {"b", "upper"}, {"c", "mixed"}, {"d", "lower"}};
  for (const auto& c : cases) {
    auto r = load_note(t.root(), "书", c.name, kGbk);
    ASSERT_TRUE(r.ok()) << c.name << r.error();
    EXPECT_EQ(r->text, c.text) << c.name;
  }
  auto w = write_note(t.root(), "书", "c", "w", std::nullopt, std::nullopt, false, kGbk);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_TRUE(w->written);
  EXPECT_EQ(t.get("书/c.Markdown"), "w");
  EXPECT_FALSE(t.has("书/c.md"));
  auto renamed = rename_note(t.root(), "书", "b", "e");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(*renamed, "e");
  EXPECT_EQ(t.get("书/e.MD"), "upper");
  // "d.MD" would be free on disk, but "d.markdown" already holds the note name "d", so the clash
  // goes by name without extension.
  auto onto = rename_note(t.root(), "书", "e", "d");
  ASSERT_FALSE(onto.ok()) << *onto;
  EXPECT_EQ(onto.error(), "已经有一条叫「d」的笔记了");
}

TEST(NoteAddresses, BackslashNamesAreOrdinary) {
  NotesRoot t;
  t.put("p\\q/x\\y.md", "old");
  EXPECT_EQ(load_note(t.root(), "p\\q", "x\\y", kGbk)->text, "old");
  ASSERT_TRUE(write_note(t.root(), "p\\q", "x\\y", "new", std::nullopt, std::nullopt, false, kGbk)->written);
  EXPECT_EQ(t.get("p\\q/x\\y.md"), "new");
  // The old name only has to be found; the new one must meet the stricter rule for new entries.
  EXPECT_EQ(rename_note(t.root(), "p\\q", "x\\y", "m\\n").error(), "这个名字不能用：m\\n");
}

TEST(NoteAddresses, ALinkInsideTheRootLeadsNowhere) {
  NotesRoot t;
  std::filesystem::create_directories(t.outside());
  std::ofstream(t.outside() / "secret.md") << "secret";
  t.mkdir("");
  std::filesystem::create_directory_symlink(t.outside(), t.root() / "out");
  EXPECT_FALSE(load_note(t.root(), "out", "secret", kGbk).ok());
  auto w = write_note(t.root(), "out", "secret", "pwned", std::nullopt, std::nullopt, true, kGbk);
  EXPECT_FALSE(w.ok() && w->written);
  EXPECT_FALSE(create_note(t.root(), "out", "n").ok());
  EXPECT_FALSE(rename_note(t.root(), "out", "secret", "x").ok());
  // This call does not name the linked folder and may succeed; what counts is that no file appears
  // outside.
  EXPECT_FALSE(save_text_to_note(t.root(), "x").ok() && std::filesystem::exists(t.outside() / "x.md"));
  EXPECT_EQ(std::filesystem::directory_iterator(t.outside())->path().filename(), "secret.md");
  std::ifstream in(t.outside() / "secret.md");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "secret");
}

TEST(NoteAddresses, AFolderSwappedForALinkNeverGetsAByteOutside) {
  NotesRoot t;
  std::filesystem::create_directories(t.outside());
  t.mkdir("b");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // "b" is the real folder one moment and a link to outside the next.
    auto b = t.root() / "b", link = t.root() / "l";
    std::filesystem::create_directory_symlink(t.outside(), link);
    // Each pass ends with the layout it began with, so "b" is the real folder again when the loop
    // stops. In between, "b" is also missing for moments.
    while (!done) {
      ::rename(b.c_str(), (t.root() / "real2").c_str());
      ::rename(link.c_str(), b.c_str());
      ::rename(b.c_str(), link.c_str());
      ::rename((t.root() / "real2").c_str(), b.c_str());
    }
  });
  // Single calls may fail depending on the moment they hit, so their results are dropped and only
  // the outside folder is judged.
  for (int i = 0; i < 300; ++i) {
    (void)write_note(t.root(), "b", "n", "x", std::nullopt, std::nullopt, true, kGbk);
    (void)create_note(t.root(), "b", "m");
  }
  done = true;
  swapper.join();
  EXPECT_TRUE(std::filesystem::is_empty(t.outside()));
}

TEST(NoteAddresses, RacingCreatorsLoseNoFile) {
  NotesRoot t;
  // A new notebook each round makes the threads race for the folder too, not just for the names.
  for (int round = 0; round < 20; ++round) {
    std::string book = "r" + std::to_string(round);
    std::vector<std::string> got(3);
    std::thread a([&] { got[0] = create_note(t.root(), book, "默认")->name; });
    std::thread b([&] { got[1] = create_note(t.root(), book, "默认")->name; });
    std::thread c([&] { got[2] = create_note(t.root(), book, "默认")->name; });
    a.join();
    b.join();
    c.join();
    // Which thread gets which name is open; only the set of three is fixed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"默认", "默认-2", "默认-3"}));
  }
}

TEST(SaveTextToNote, Titles) {
  // In the third case ":/", "/", "<" and ">?" turn into single spaces and the ends are trimmed. An
  // empty heading or a reserved name falls back to the default name, not to the second line.
  struct Case {
    std::string text, title;
  } cases[] = {
      {"## 周报 草稿\nbody", "周报 草稿"},
      {"###\n第二行", "新笔记"},
      {"C:/work/a<b>?\nx", "C work a b"},
      {"...word...", "word"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {"title\r\nline\r\n", "title"},
      {"con", "新笔记"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_of(text::trim(c.text)), c.title) << c.text;
}

TEST(SaveTextToNote, WritesTheTrimmedBodyIntoTheDefaultNotebook) {
  NotesRoot t;
  auto first = save_text_to_note(t.root(), "  # 标题\r\nline\r\n\n ");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->book, "默认");
  EXPECT_EQ(first->name, "标题");
  // Both ends are trimmed and one "\n" is added, while the "\r\n" inside stays.
  EXPECT_EQ(t.get("默认/标题.md"), "# 标题\r\nline\n");
  EXPECT_EQ(save_text_to_note(t.root(), "  # 标题\r\nline\r\n\n ")->name, "标题-2");
  EXPECT_EQ(save_text_to_note(t.root(), " \t\r\n\u3000").error(), "没有选中的文字，没有保存");
  English en;
  auto english = save_text_to_note(t.root(), "###");
  EXPECT_EQ(english->name, "New note");
  // The note's default name follows the language, but the notebook's name does not.
  EXPECT_EQ(english->book, "默认");
}

}  // namespace
}  // namespace tavix::notes

// Deleting notes into the real freedesktop trash, in a temporary
// XDG_DATA_HOME (GLib reads it once per process, so every test here shares
// the one set up first).
#ifdef TAVIX_HAVE_GIO
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "notes/notebooks.h"
#include "notes_fixture.h"
#include "platform/gtk/trash_gio.h"

namespace tavix::notes {
namespace {

using testing::NotesRoot;

// Each test calls this before make_gio_trash, since the variable has to be in place when GLib
// first looks it up. The static initialiser makes the folder once, and later calls return the same
// path.
const std::filesystem::path& data_home() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavix-trash-XXXXXX").string();
    std::filesystem::path d = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", d.c_str(), 1);
    // The exit handler is registered while dir is still being initialised, so dir is destroyed
    // before the handler runs. The handler therefore reads the path from a heap string that is not
    // freed.
    static const std::string* made = new std::string(d.string());  // outlives the statics
    std::atexit([] {
      // The error_code overload keeps a failed removal from throwing out of an exit handler, which
      // would terminate the process.
      std::error_code ec;
      std::filesystem::remove_all(*made, ec);
    });
    return d;
  }();
  return dir;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GioTrash, DeletedNotesAndNotebooksLandInTheTrashWithTheirOrigin) {
  const auto& home = data_home();
  // A leftover n.md in the trash would make GLib store the new one under another name, and the
  // fixed paths below would miss it.
  std::filesystem::remove_all(home / "Trash");
  auto trash = platform::gtk::make_gio_trash();
  NotesRoot t;
  t.put("书/n.md", "note");
  t.put("旧本/m.md", "m");
  ASSERT_TRUE(delete_note(t.root(), "书", "n", trash.get()).ok());
  ASSERT_TRUE(delete_notebook(t.root(), "旧本", trash.get()).ok());
  EXPECT_FALSE(t.has("书/n.md"));
  EXPECT_FALSE(t.has("旧本"));
  EXPECT_EQ(slurp(home / "Trash" / "files" / "n.md"), "note");
  EXPECT_EQ(slurp(home / "Trash" / "files" / "旧本" / "m.md"), "m");
  std::string info = slurp(home / "Trash" / "info" / "n.md.trashinfo");
  EXPECT_NE(info.find("Path="), std::string::npos);
  // The origin is stored percent-encoded: 书 is the UTF-8 bytes E4 B9 A6.
  EXPECT_NE(info.find("/notes/%E4%B9%A6/n.md"), std::string::npos) << info;
}

TEST(GioTrash, WhereNoTrashCanBeMadeTheDeleteFailsAndTheNoteStays) {
  const auto& home = data_home();
  std::filesystem::remove_all(home / "Trash");
  // A regular file where the trash folder belongs keeps the folders below it from being created.
  std::ofstream(home / "Trash") << "not a folder";
  auto trash = platform::gtk::make_gio_trash();
  NotesRoot t;
  t.put("书/n.md", "note");
  auto r = delete_note(t.root(), "书", "n", trash.get());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("删到回收站失败（")) << r.error();
  // A failed trashing must not fall back to plain deletion.
  EXPECT_EQ(t.get("书/n.md"), "note");
  std::filesystem::remove(home / "Trash");
}

}  // namespace
}  // namespace tavix::notes
#endif

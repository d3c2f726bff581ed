// The file panel's rows through the whole program's dispatcher, on a fake
// desktop whose opener records and with a scripted engine.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesearch/scripted_engine.h"
#include "platform/fake_opener.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix::filesearch {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Keep program declared last: members are destroyed in reverse order, so it goes before the shell
// and the folder it was built on. The opener pointer does not own its target, which is handed over
// inside the desktop and can be asked for its calls only while the program lives.
struct PanelRig {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeOpener* opener = nullptr;
  std::unique_ptr<app::Program> program;

  PanelRig() {
    platform::Desktop desktop = testing::shell_only_desktop(shell);
    auto o = std::make_unique<platform::FakeOpener>();
    // The plain pointer has to be taken before the move, because o is null afterwards.
    opener = o.get();
    desktop.opener = std::move(o);
    app::ProgramOptions opts;
    opts.delayed_prebuild = false;
    opts.file_engine = [] {
      return std::make_unique<ScriptedEngine>(match_rows_script({
          {"holiday photo.png", "/home/u/pics", 2048, 0, false},
          {"holiday notes.md", "/home/u/docs", 10, 0, false},
          {"photo", "/home/u/holiday", 0, 0, true},
      }));
    };
    program = std::make_unique<app::Program>(std::move(desktop), testing::paths_in(dir), std::move(opts));
  }
  testing::CallRecorder::Answer call(const std::string& name, const json& payload) {
    // The payload travels as JSON text, so the test covers the parsing of arguments as well as the
    // answer.
    return testing::call(*program, name, payload.dump(), "filesearch");
  }
};

TEST(FilePanelRows, SearchFilesAnswersTheResultRecord) {
  PanelRig rig;
  auto a = rig.call("search_files", {{"query", "holiday photo"}, {"cat", "all"}, {"matchPath", false}});
  ASSERT_TRUE(a.ok) << a.json;
  auto r = json::parse(a.json);
  // The query is split into words. Row one holds both in its name, row three has "photo" in its
  // name and "holiday" in its folder, and row two lacks "photo", which leaves two hits even with
  // matchPath false.
  ASSERT_EQ(r["hits"].size(), 2u) << a.json;  // two words: the folder path matches too
  EXPECT_EQ(r["hits"][0]["path"], "/home/u/pics/holiday photo.png");
  EXPECT_EQ(r["hits"][1]["path"], "/home/u/holiday/photo");
  // This checks the raw text because a parsed json object sorts its keys and would hide the order
  // they were written in.
  EXPECT_EQ(a.json.substr(0, 16), R"({"hits":[{"name")") << "keys in the record's order";
  EXPECT_EQ(r["total"], 2);

  auto img = rig.call("search_files", {{"query", "holiday"}, {"cat", "image"}, {"matchPath", true}, {"limit", 1}});
  ASSERT_TRUE(img.ok) << img.json;
  EXPECT_EQ(json::parse(img.json)["hits"].size(), 1u);

  // U+3000 is the wide ideographic space. It counts as blank too, and a blank query finds nothing
  // instead of matching every row.
  auto blank = rig.call("search_files", {{"query", "\u3000 "}, {"cat", "all"}, {"matchPath", false}});
  EXPECT_EQ(blank.json, R"({"hits":[],"total":0,"truncated":false})");
  EXPECT_FALSE(rig.call("search_files", {{"query", "x"}, {"cat", "all"}}).ok) << "matchPath is required";
  // A string is not converted to a boolean; the call is rejected.
  EXPECT_FALSE(rig.call("search_files", {{"query", "x"}, {"cat", "all"}, {"matchPath", "yes"}}).ok);
}

TEST(FilePanelRows, OpenAndRevealPassThePathUnchanged) {
  PanelRig rig;
  // Names with leading dashes look like command options, so they show whether anything between the
  // panel and the opener rewrites or drops them.
  for (const char* p : {"/home/u/my file.txt", "-rf", "/tmp/--help"}) {
    EXPECT_EQ(rig.call("open_path", {{"path", p}}).json, "null");
    EXPECT_EQ(rig.call("reveal_path", {{"path", p}}).json, "null");
  }
  using C = platform::FakeOpener::Call;
  EXPECT_EQ(rig.opener->calls(), (std::vector<C>{{"open", "/home/u/my file.txt"}, {"reveal", "/home/u/my file.txt"},
                                                 {"open", "-rf"}, {"reveal", "-rf"},
                                                 {"open", "/tmp/--help"}, {"reveal", "/tmp/--help"}}));
}

TEST(FilePanelRows, PreviewCategoriesAndFavourites) {
  PanelRig rig;
  const fs::path f = rig.dir.path() / "a.txt";
  // The temporary stream closes at the end of this statement, so all five bytes are on disk before
  // the preview reads them.
  std::ofstream(f) << "hello";
  EXPECT_EQ(rig.call("file_preview_text", {{"path", f.string()}}).json,
            R"({"text":"hello","truncated":false,"binary":false,"size":5})");
  auto folder = rig.call("file_preview_text", {{"path", rig.dir.path().string()}});
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.json, "\"不是文件\"");

  auto cats = json::parse(rig.call("file_categories", json::object()).json);
  ASSERT_EQ(cats.size(), 10u);
  EXPECT_EQ(cats[9], (json{{"id", "fav"}, {"label", "收藏"}}));

  ASSERT_TRUE(rig.call("set_file_favorite", {{"path", f.string()}, {"on", true}}).ok);
  // Starring does not require the file to exist. As the later of the two, this path comes first in
  // the list and is marked missing.
  ASSERT_TRUE(rig.call("set_file_favorite", {{"path", "/gone/b.md"}, {"on", true}}).ok);
  auto favs = json::parse(rig.call("list_favorites", json::object()).json);
  ASSERT_EQ(favs.size(), 2u);
  EXPECT_EQ(favs[0]["path"], "/gone/b.md");
  EXPECT_EQ(favs[0]["missing"], true);
  EXPECT_EQ(favs[1]["path"], f.string());
  EXPECT_EQ(favs[1]["size"], 5);
  EXPECT_TRUE(fs::exists(rig.dir.path() / "config" / "favorites.json"));
  auto blank = rig.call("set_file_favorite", {{"path", " "}, {"on", true}});
  EXPECT_EQ(blank.json, "\"这条记录没有路径\"");
}

}  // namespace
}  // namespace tavix::filesearch

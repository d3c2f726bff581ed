/*
 * Covers the editor window from its arguments to the calls made on the shell. The first tests feed
 * strings to the functions that derive a name from a command and choose what to prefill. The later
 * ones call open_editor on a Rig, then compare the stored request and the recorded window calls. A
 * mark taken before a step limits the comparison to the calls made after it.
 */
#include <gtest/gtest.h>

#include "pagewin/editor_seed.h"
#include "pagewin/page_windows.h"
#include "rig.h"

namespace tavix::pagewin {
namespace {

using testing_rig::Rig;

TEST(EditorSeed, NpxPackageNames) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"npx -y mytool web", "mytool"},
      {"NPX.cmd --yes @scope/tool@2.1.0 serve", "tool"},
      {"npx @scope/tool", "tool"},
      {"npx tool@latest", "tool"},
      {"npx @scope", "@scope"},  // a leading "@" is not a version
      {"npx", ""},
      {"npx -y --quiet", ""},
      {"node npx tool", ""},
      {"  npx\ttabbed  ", "tabbed"},
  };
  for (auto [entry, want] : cases) EXPECT_EQ(npx_package_name(entry), want) << entry;
}

// A quoted part wins over the words around it, so cmd /c "C:\tools\sync.cmd" --now gives "sync".
// Both slashes separate, a trailing one is ignored, and just the last extension goes:
// report.tar.py gives "report.tar". The leading dot of .env does not start an extension, and a
// bare drive has no stem.
TEST(EditorSeed, CommandFileStemsByWindowsPathRules) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(cmd /c "C:\tools\sync.cmd" --now)", "sync"},
      {R"("C:\Program Files\app\run.exe")", "run"},
      {R"(python "D:/scripts/report.tar.py")", "report.tar"},
      {R"(x "only-one-quote)", "x"},  // one quote: the text before it
      {"notepad.exe", "notepad"},
      {R"(C:\tools\)", "tools"},
      {"C:app.exe", "app"},
      {"/usr/bin/htop", "htop"},
      {".env", ".env"},
      {"C:", ""},
      {"  ", ""},
  };
  for (auto [command, want] : cases) EXPECT_EQ(command_file_stem(command), want) << command;
}

TEST(EditorSeed, PrecedenceIdThenUrlThenEntryThenCommand) {
  auto seed = [](EditorSeedArgs a) { return editor_prefill(a); };
  // An id wins over everything, even a bad address.
  auto with_id = seed({"5", "ftp://x", "npx a", "b", "c"});
  // Success with an empty optional means there is nothing to prefill. The ftp address would be an
  // error without the id, so success here shows that it is not examined.
  ASSERT_TRUE(with_id.ok());
  EXPECT_FALSE(*with_id);

  auto url = seed({std::nullopt, "  www.www.Example.com/a  ", "npx a", "b", std::nullopt});
  ASSERT_TRUE(url.ok() && *url);
  EXPECT_EQ(**url, (EditorPrefill{"website", "example.com", "https://www.www.example.com/a", "", "", ""}));

  // A blank address counts as absent, so the entry is next. It has no package word, which leaves
  // the name empty, and the command "b" is not used.
  auto entry = seed({std::nullopt, " \t", " npx ", "b", std::nullopt});
  ASSERT_TRUE(entry.ok() && *entry);
  EXPECT_EQ(**entry, (EditorPrefill{"extension", "", "", "npx", "", ""}));

  auto command = seed({std::nullopt, std::nullopt, "", R"( "C:\a\sync.cmd" )", "   "});
  ASSERT_TRUE(command.ok() && *command);
  // Spaces outside the quotes are trimmed, but the quotes stay in the stored command. A blank
  // working folder becomes empty.
  EXPECT_EQ(**command, (EditorPrefill{"local", "sync", "", "", R"("C:\a\sync.cmd")", ""}));

  // A working folder alone is not enough to prefill anything.
  auto nothing = seed({std::nullopt, "", " ", std::nullopt, "C:\\"});
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);

  auto ftp = seed({std::nullopt, "ftp://files.example", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(ftp.error(), "暂只支持 http/https，当前: ftp");
}

// With dpr 1.0, y can be read directly as a screen position in the expectations.
EditorOpen open_for(std::optional<std::string> id, std::optional<double> y = 100, std::optional<std::string> url = {}) {
  EditorOpen r;
  r.seed.id = std::move(id);
  r.seed.url = std::move(url);
  r.y = y;
  r.dpr = 1.0;
  return r;
}

TEST(OpenEditor, BuildsPlacesAndShowsThenReloadsOnlyOnAChange) {
  Rig rig;
  ASSERT_TRUE(rig.windows->open_editor(open_for(std::nullopt)).ok());
  auto w = rig.shell.window("editor");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->opts.title, "新增图标");
  EXPECT_EQ(w->opts.page, "editor.html");
  EXPECT_FALSE(w->opts.resizable);
  EXPECT_FALSE(w->opts.skip_taskbar);
  EXPECT_TRUE(w->visible);
  // Beside the strip, centred on the click: 100 - 640 / 2 is above the work area.
  EXPECT_EQ(w->rect.x + w->rect.width, 1840);
  // 100 - 320 gives -220, which is clamped to the top edge.
  EXPECT_EQ(w->rect.y, 0);
  EXPECT_EQ(rig.calls_on("editor"), (std::vector<std::string>{"create editor", "move editor", "show editor"}));

  // "+" again: no reload, no title; moved, shown and focused.
  size_t m = rig.mark();
  // The click height changes from 100 to 600 and the page is still not reloaded: position is no
  // part of what counts as a change. A reload would discard what had been typed in the form.
  ASSERT_TRUE(rig.windows->open_editor(open_for(std::nullopt, 600)).ok());
  EXPECT_EQ(rig.calls_on("editor", m), (std::vector<std::string>{"move editor", "show editor", "focus editor"}));

  // Another item: reload and title, then the same three.
  m = rig.mark();
  ASSERT_TRUE(rig.windows->open_editor(open_for("7")).ok());
  EXPECT_EQ(rig.calls_on("editor", m), (std::vector<std::string>{"eval editor", "title editor", "move editor",
                                                                  "show editor", "focus editor"}));
  EXPECT_EQ(rig.shell.evals("editor").back(), "window.location.reload()");
  EXPECT_EQ(rig.shell.window("editor")->opts.title, "编辑图标");
  // An item opened by id is stored with its target and no prefill.
  EXPECT_EQ(rig.state.editor(), (EditorRequest{"7", "", std::nullopt}));

  // The log view of the same item is a change too.
  m = rig.mark();
  EditorOpen log = open_for("7");
  log.view = "log";
  ASSERT_TRUE(rig.windows->open_editor(log).ok());
  EXPECT_EQ(rig.calls_on("editor", m).front(), "eval editor");
}

TEST(OpenEditor, ARefusedAddressLeavesStateAndWindowAsTheyWere) {
  Rig rig;
  ASSERT_TRUE(rig.windows->open_editor(open_for(std::nullopt, 100, "https://www.example.com")).ok());
  EditorRequest before = rig.state.editor();
  ASSERT_TRUE(before.prefill);
  EXPECT_EQ(before.prefill->name, "example.com");
  size_t m = rig.mark();
  // The address is checked before anything is stored or any window call is made, so the open
  // editor still matches its stored request.
  Status s = rig.windows->open_editor(open_for(std::nullopt, 100, "ftp://x.example"));
  EXPECT_EQ(s.error(), "暂只支持 http/https，当前: ftp");
  EXPECT_EQ(rig.state.editor(), before);
  EXPECT_TRUE(rig.calls_on("editor", m).empty());
}

TEST(OpenEditor, BuildFailureKeepsTheRequestStoredAndNoWorkAreaShowsInPlace) {
  Rig rig;
  rig.shell.fail_create("editor", "no display");
  EXPECT_EQ(rig.windows->open_editor(open_for("3")).error(), "no display");
  // The request is stored before the window is built, so a failed build leaves it in place, unlike
  // a refused address.
  EXPECT_EQ(rig.state.editor().target, "3");
  // Without a work area nothing is known: shown where it stands.
  Rig unknown;
  unknown.work = std::nullopt;
  ASSERT_TRUE(unknown.windows->open_editor(open_for(std::nullopt)).ok());
  EXPECT_TRUE(unknown.shell.window("editor")->visible);
}

}  // namespace
}  // namespace tavix::pagewin

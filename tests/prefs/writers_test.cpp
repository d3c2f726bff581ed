/*
 * Runs the functions that change one stored preference and checks four things together: the
 * answer, the record on disk, the after-steps that ran and whether the open windows were told. A
 * table covers the usual outcomes against a real file in the fixture's folder, with RecordingSteps
 * in place of the built-in after-steps and OrderShell noting the broadcast. The later tests fix
 * the order of events: a refused folder stops before the write, a failed write stops before the
 * after-steps, and a failed relayout undoes neither the write nor the broadcast.
 */
#include "prefs/writers.h"

#include <gtest/gtest.h>

#include "prefs/broadcast.h"
#include "prefs/sanitize.h"
#include "prefs/support.h"

namespace tavix::prefs {
namespace {
using tavix::prefs::testing::cfg;

using testing::PrefsTest;
using testing::RecordingSteps;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The list is tidied on the way: " a , ,b," with c switched on gives "a,b,c", blanks and empty
// pieces gone. Switching on a name already there, even twice as in "x,x", leaves it once.
TEST(ToggleCsv, Table) {
  struct Case {
    const char* list;
    const char* name;
    bool on;
    const char* out;
  } cases[] = {
      {"search", "vault", true, "search,vault"},   {"search,vault", "search", false, "vault"},
      {"vault", "vault", true, "vault"},           {" a , ,b,", "c", true, "a,b,c"},
      {"", "x", false, ""},                        {"x,x", "x", true, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(toggle_csv_entry(c.list, c.name, c.on), c.out) << c.list;
}

using Writers = PrefsTest;

// Each writer: the key it changes, what it answers, and which after-steps
// run. Every other key keeps its stored value.
TEST_F(Writers, Table) {
  using Run = std::function<Result<std::string>(const kernel::AppHandle&, const ApplySteps&)>;
  // Writers that return a bare Status are wrapped to fit Run, with "null" for success. The edge
  // and long-press writers answer with the chord they stored and go in unwrapped.
  auto status = [](Status s) -> Result<std::string> {
    if (!s.ok()) return Error{s.error()};
    return std::string("null");
  };
  struct Case {
    const char* name;
    std::function<void(AppPrefs&)> stored;  // the record before the write
    Run run;
    // Applied to a copy of the earlier record, so it sets just the key the writer should change.
    // Null in refused rows, which never call it.
    std::function<void(AppPrefs&)> expect;  // the stored record after it
    // A leading '!' marks a row that must be refused, with the error text after it. Bad input
    // isn't refused everywhere: "sideways" is stored as "full" and the chord "Shift+A" as "off",
    // both with a successful answer.
    const char* answer;
    Strings steps;  // recorded steps and relayouts, in order
    // False for pins and minimise on blur, which are stored without telling the windows.
    bool broadcast;
  } cases[] = {
      {"file preview off", nullptr,
       [&](auto& a, auto& s) { return status(write_file_preview(a, false, s)); },
       [](AppPrefs& p) { p.filePreview = false; }, "null", {"relayout filesearch"}, true},
      {"search width sideways", [](AppPrefs& p) { p.searchWidth = "half"; },
       [&](auto& a, auto& s) { return status(write_search_width(a, "sideways", s)); },
       [](AppPrefs& p) { p.searchWidth = "full"; }, "null", {"relayout search"}, true},
      {"search width two-thirds", nullptr,
       [&](auto& a, auto& s) { return status(write_search_width(a, "two-thirds", s)); },
       [](AppPrefs& p) { p.searchWidth = "two-thirds"; }, "null", {"relayout search"}, true},
      {"notebook folder", nullptr,
       [&](auto& a, auto& s) { return status(write_notebook_dir(a, "  /srv/notes  ", s)); },
       [](AppPrefs& p) { p.notebookDir = "/srv/notes"; }, "null", {}, true},
      {"notebook folder back to the default", [](AppPrefs& p) { p.notebookDir = "/srv/notes"; },
       [&](auto& a, auto& s) { return status(write_notebook_dir(a, "  ", s)); },
       [](AppPrefs& p) { p.notebookDir = ""; }, "null", {}, true},
      {"notebook rail off", nullptr,
       [&](auto& a, auto& s) { return status(write_notebook_rail(a, false, s)); },
       [](AppPrefs& p) { p.notebookRail = false; }, "null", {"relayout notebook"}, true},
      {"file match path", nullptr,
       [&](auto& a, auto& s) { return status(set_file_match_path_pref(a, true, s)); },
       [](AppPrefs& p) { p.fileMatchPath = true; }, "null", {}, true},
      {"file clear on show off", nullptr,
       [&](auto& a, auto& s) { return status(set_file_clear_on_show_pref(a, false, s)); },
       [](AppPrefs& p) { p.fileClearOnShow = false; }, "null", {}, true},
      {"pin vault", [](AppPrefs& p) { p.pinnedPanels = "search"; },
       [&](auto& a, auto& s) { return status(write_panel_pinned(a, "vault", true, s)); },
       [](AppPrefs& p) { p.pinnedPanels = "search,vault"; }, "null", {}, false},
      {"unpin search", [](AppPrefs& p) { p.pinnedPanels = "search,vault"; },
       [&](auto& a, auto& s) { return status(write_panel_pinned(a, "search", false, s)); },
       [](AppPrefs& p) { p.pinnedPanels = "vault"; }, "null", {}, false},
      {"pin twice stores once", [](AppPrefs& p) { p.pinnedPanels = "vault"; },
       [&](auto& a, auto& s) { return status(write_panel_pinned(a, "vault", true, s)); },
       [](AppPrefs& p) { p.pinnedPanels = "vault"; }, "null", {}, false},
      {"pin order follows the panels", [](AppPrefs& p) { p.pinnedPanels = "medialib"; },
       [&](auto& a, auto& s) { return status(write_panel_pinned(a, "clipboard", true, s)); },
       [](AppPrefs& p) { p.pinnedPanels = "clipboard,medialib"; }, "null", {}, false},
      {"unknown panel Vault", [](AppPrefs& p) { p.pinnedPanels = "search"; },
       [&](auto& a, auto& s) { return status(write_panel_pinned(a, "Vault", true, s)); }, nullptr,
       "!unknown panel: Vault", {}, false},
      {"minimise media on blur", nullptr,
       [&](auto& a, auto& s) { return status(set_panel_minimize_on_blur(a, "media", true, s)); },
       [](AppPrefs& p) { p.minimizeOnBlur = "media"; }, "null", {}, false},
      {"minimise unknown panel", nullptr,
       [&](auto& a, auto& s) { return status(set_panel_minimize_on_blur(a, "dock", true, s)); }, nullptr,
       "!unknown panel: dock", {}, false},
      {"edge right cleared", [](AppPrefs& p) { p.edgeHotkeyRight = "Ctrl+K"; },
       [&](auto& a, auto& s) { return write_edge_hotkey(a, Side::Right, "", s); },
       [](AppPrefs& p) { p.edgeHotkeyRight = "off"; }, "off", {"edge-hotkey"}, true},
      {"edge left in lower case", nullptr,
       [&](auto& a, auto& s) { return write_edge_hotkey(a, Side::Left, "ctrl+alt+k", s); },
       [](AppPrefs& p) { p.edgeHotkeyLeft = "Ctrl+Alt+K"; }, "Ctrl+Alt+K", {"edge-hotkey"}, true},
      {"long press two modifiers", nullptr,
       [&](auto& a, auto& s) { return write_long_press(a, "shift + ctrl", s); },
       [](AppPrefs& p) { p.longPressHotkey = "Ctrl+Shift"; }, "Ctrl+Shift", {"long-press"}, true},
      {"long press refused chord", [](AppPrefs& p) { p.longPressHotkey = "Alt"; },
       [&](auto& a, auto& s) { return write_long_press(a, "Shift+A", s); },
       [](AppPrefs& p) { p.longPressHotkey = "off"; }, "off", {"long-press"}, true},
      {"exclude list", nullptr,
       [&](auto& a, auto& s) { return status(write_ctx_exclude(a, " Chrome.EXE, ,chrome.exe,msedge.exe ", s)); },
       [](AppPrefs& p) { p.ctxExclude = "chrome.exe,msedge.exe"; }, "null", {"ctx-menu"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file());
    // A stored record with values away from the defaults, so a writer that
    // wrote defaults over the other keys would show.
    AppPrefs before = default_prefs();
    before.iconSize = 48;
    before.theme = "dark";
    before.ctxGroups = "site";
    before.mediaRoots = {{"Pics", "/srv/pics"}};
    if (c.stored) c.stored(before);
    // The final comparison covers whole records, so the starting one must already be in sanitized
    // form, or a tidied neighbour would look like a change made by the writer.
    before = sanitize_prefs(before);
    ASSERT_TRUE(write_prefs(cfg(), before).ok());
    const std::string text_before = stored_text();

    // OrderShell keeps adding to its list, so a shared one would carry windows over from earlier
    // rows. The app handle is copied to leave the fixture's own pointing at shell_.
    testing::OrderShell shell;
    shell.open({"dock", "settings"});
    kernel::AppHandle app = app_;
    app.shell = &shell;
    RecordingSteps rec;
    auto answer = c.run(app, rec.steps);
    // The broadcast is posted and not evaluated at once; order() below would miss it without this.
    shell.run_posted();
    if (c.answer[0] == '!') {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.answer + 1);
      EXPECT_EQ(stored_text(), text_before);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, c.answer);
      AppPrefs want = before;
      c.expect(want);
      EXPECT_EQ(load_prefs(cfg()), want);
    }
    EXPECT_EQ(rec.ran, c.steps);
    EXPECT_EQ(shell.order(), (c.broadcast ? Strings{"dock", "settings"} : Strings{}));
  }
}

// Sanitizing would silently turn "Notes" into "", which means the default folder, so the writer
// has to refuse a relative path before storing it. Surrounding blanks make no difference: "  Notes
// " is still relative.
TEST_F(Writers, RelativeNotebookFolderIsRefused) {
  shell_.open({"dock"});
  RecordingSteps rec;
  for (const char* dir : {"  Notes  ", "C:notes", "./x"}) {
    Status s = write_notebook_dir(app_, dir, rec.steps);
    ASSERT_FALSE(s.ok()) << dir;
    EXPECT_NE(s.error().find("笔记目录要写完整路径"), std::string::npos) << s.error();
  }
  // The error text is built in the language set at the time of the call, so the flag can be put
  // back before the text is checked.
  ui_.english.store(true);
  Status s = write_notebook_dir(app_, "Notes", rec.steps);
  ui_.english.store(false);
  EXPECT_EQ(s.error(), "The notes folder must be a full path: Notes");
  shell_.run_posted();
  EXPECT_FALSE(fs::exists(file()));  // nothing written
  EXPECT_TRUE(shell_.evals("dock").empty());
}

TEST_F(Writers, RelayoutFailureIsTheAnswerAfterTheWrite) {
  RecordingSteps rec;
  // The recording hook reads relayout_result when it's called, so setting it after the steps were
  // built still takes effect.
  rec.relayout_result = err("no monitor snapshot");
  shell_.open({"dock"});
  Status s = write_file_preview(app_, false, rec.steps);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no monitor snapshot");
  EXPECT_FALSE(load_prefs(cfg()).filePreview);  // stored
  shell_.run_posted();
  EXPECT_EQ(shell_.evals("dock").size(), 1u);  // and broadcast
}

TEST_F(Writers, WriteFailureRunsNoAfterStep) {
  // A directory at the file's own path makes the update fail even for root, which file permissions
  // wouldn't.
  fs::create_directories(file());
  shell_.open({"dock"});
  RecordingSteps rec;
  // One writer has a recorded step and the other a relayout, so both kinds of after-step are shown
  // to be skipped.
  EXPECT_FALSE(write_edge_hotkey(app_, Side::Left, "Ctrl+K", rec.steps).ok());
  EXPECT_FALSE(write_search_width(app_, "half", rec.steps).ok());
  EXPECT_TRUE(rec.ran.empty());
  // Nothing may even be queued, so the queue is checked without running it.
  EXPECT_EQ(shell_.posted_count(), 0u);
}

}  // namespace
}  // namespace tavix::prefs

/*
 * Drives the settings, downloads, clip editor and note windows and the folder pickers through a
 * Rig, whose fake shell records calls so that a test can compare what was done to a window, and in
 * what order. The usual path is to open a window, take a mark, act again and read the calls made
 * since. The downloads window is built by posted work, so its tests must call run_posted before
 * they look. Sizes and cascade positions come from plain functions and are checked with numbers
 * alone. Two tests build their own PageWindows, to put in a control that fails or a fake picker.
 */
#include "pagewin/page_windows.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "core/log.h"
#include "pagewin/window_sizes.h"
#include "pickers/pickers.h"
#include "prefs/prefs_file.h"
#include "rig.h"

namespace tavix::pagewin {
namespace {

using testing_rig::kWork;
using testing_rig::Rig;

TEST(SettingsSize, AThirdOfTheWorkAreaBetweenTheLimits) {
  struct Case {
    std::optional<Rect> work;
    double scale;
    Size want;
  };
  // The work area is physical and is divided by the scale first: 3840 / 1.5 = 2560, a third is 853
  // and is cut to 720, while the height is 2100 / 1.5 = 1400. A third of 1200 is 400 and is raised
  // to 420. Without a work area the size falls back to 380 x 740.
  const std::vector<Case> cases = {
      {Rect{0, 0, 1920, 1040}, 1.0, {640, 1040}},
      {Rect{0, 0, 1280, 1040}, 1.0, {1280.0 / 3, 1040}},
      {Rect{0, 0, 1200, 1040}, 1.0, {420, 1040}},
      {Rect{0, 0, 3840, 2100}, 1.5, {720, 1400}},
      {std::nullopt, 2.0, {380, 740}},
  };
  for (const Case& c : cases) {
    // The size keeps its fraction, 1280 / 3 = 426.67; whole pixels appear only in the window's
    // options, as the 615 in the next test.
    Size s = settings_size(c.work, c.scale);
    EXPECT_NEAR(s.w, c.want.w, 1e-9);
    EXPECT_NEAR(s.h, c.want.h, 1e-9);
  }
}

TEST(OpenSettings, StoresTheViewEveryTimeAndSwitchesAnOpenWindowOnlyForOne) {
  Rig rig;
  ASSERT_TRUE(rig.windows->open_settings(200, 1.0, "phone").ok());
  auto w = rig.shell.window("settings");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->opts.page, "settings.html");
  EXPECT_EQ(w->opts.title, "设置");
  EXPECT_EQ(w->opts.width, 615);  // 1844 / 3
  EXPECT_EQ(w->opts.height, 1040);
  EXPECT_TRUE(w->visible);
  // A new page reads the view itself.
  EXPECT_TRUE(rig.shell.evals("settings").empty());
  EXPECT_EQ(rig.state.settings_view(), "phone");

  // The view is placed inside a script, so quotes and backslashes must be escaped or the string
  // would end early: a"b\c is sent as "a\"b\\c".
  ASSERT_TRUE(rig.windows->open_settings(std::nullopt, std::nullopt, "a\"b\\c").ok());
  EXPECT_EQ(rig.shell.evals("settings").back(), R"(window.__showView && window.__showView("a\"b\\c"))");
  size_t evals = rig.shell.evals("settings").size();
  // Opening without a view clears the stored one, so a later page does not start on an old view,
  // but the page already open gets no script.
  ASSERT_TRUE(rig.windows->open_settings(std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(rig.state.settings_view(), "");
  EXPECT_EQ(rig.shell.evals("settings").size(), evals);
}

TEST(Downloads, OpenAnswersFirstAQuietShowOnlyShows) {
  Rig rig;
  rig.windows->build_downloads(std::nullopt, std::nullopt, true);
  EXPECT_FALSE(rig.shell.has_window("downloads"));  // posted, not yet built
  // Until the posted work runs there is no window to look at.
  rig.shell.run_posted();
  auto w = rig.shell.window("downloads");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->opts.title, "下载");
  EXPECT_TRUE(w->opts.resizable);
  EXPECT_TRUE(w->opts.always_on_top);
  EXPECT_TRUE(w->opts.skip_taskbar);
  EXPECT_TRUE(w->visible && w->focused);
  // Centred vertically beside the strip.
  EXPECT_EQ(w->rect.y, (1040 - 420) / 2);

  // Minimized before the mark is taken, so this call is not among those compared below.
  ASSERT_TRUE(rig.shell.minimize("downloads").ok());
  size_t m = rig.mark();
  // The quiet form shows the window and does nothing else: it is not restored, moved or focused.
  rig.windows->build_downloads(std::nullopt, std::nullopt, false);
  rig.shell.run_posted();
  EXPECT_EQ(rig.calls_on("downloads", m), (std::vector<std::string>{"show downloads"}));

  m = rig.mark();
  // The full form restores the window and takes its taskbar tab away before it is moved, focused
  // and shown. The comparison pins that order.
  rig.windows->build_downloads(500, 1.0, true);
  rig.shell.run_posted();
  EXPECT_EQ(rig.calls_on("downloads", m),
            (std::vector<std::string>{"unminimize downloads", "skip-taskbar downloads on", "move downloads",
                                      "focus downloads", "show downloads"}));
}

TEST(Downloads, FailuresAreLogged) {
  Rig rig;
  rig.shell.fail_create("downloads", "no display");
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  rig.windows->build_downloads(std::nullopt, std::nullopt, true);
  // Creation fails here, in posted work, after build_downloads has already returned, so the error
  // is reported through the log.
  rig.shell.run_posted();
  // The sink writes into lines by reference and must be gone before lines is destroyed.
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[dl] panel: no display"}));
  EXPECT_FALSE(rig.shell.has_window("downloads"));
}

TEST(Downloads, RestoredFromTheTaskbarLosesTheTab) {
  Rig rig;
  rig.windows->build_downloads(std::nullopt, std::nullopt, true);
  rig.shell.run_posted();
  // Puts the tab back by hand; the focus event that follows must take it away again.
  ASSERT_TRUE(rig.control.set_skip_taskbar("downloads", false).ok());
  rig.windows->on_window_event({"downloads", platform::WindowEventKind::Focused, true});
  EXPECT_TRUE(rig.control.skip_taskbar("downloads"));
}

TEST(ClipEdit, SameEntryKeepsThePageAnotherReloadsAnotherKindResizes) {
  Rig rig;
  rig.clips["a"] = ClipEditTarget{"a", "text"};
  rig.clips["b"] = ClipEditTarget{"b", "files"};
  rig.clips["c"] = ClipEditTarget{"c", "image"};
  // The id is looked up in the rig's clips before a window is made, so an unknown one leaves no
  // empty editor behind.
  EXPECT_EQ(rig.windows->open_clip_edit("nope").error(), "这条记录已经不在了");
  EXPECT_FALSE(rig.shell.has_window("clipedit"));

  ASSERT_TRUE(rig.windows->open_clip_edit("a").ok());
  auto w = rig.shell.window("clipedit");
  EXPECT_EQ(w->opts.title, "编辑文本");
  EXPECT_EQ(std::pair(w->rect.width, w->rect.height), std::pair(720, 560));
  EXPECT_EQ(rig.state.clip_edit(), (ClipEditRequest{"a", "text"}));

  size_t m = rig.mark();
  ASSERT_TRUE(rig.windows->open_clip_edit("a").ok());
  // The same entry only has its window placed and brought forward; there is no title or resize
  // call.
  EXPECT_EQ(rig.calls_on("clipedit", m), (std::vector<std::string>{"move clipedit", "show clipedit", "focus clipedit"}));

  m = rig.mark();
  ASSERT_TRUE(rig.windows->open_clip_edit("b").ok());  // files: the text editor's size
  // Six calls against three for the same entry. Only the title and resize steps are pinned by
  // position, so the title has to be set before the size.
  EXPECT_EQ(rig.calls_on("clipedit", m).size(), 6u);
  EXPECT_EQ(rig.calls_on("clipedit", m)[1], "title clipedit");
  EXPECT_EQ(rig.calls_on("clipedit", m)[2], "resize clipedit");  // the kind's word changed

  m = rig.mark();
  ASSERT_TRUE(rig.windows->open_clip_edit("c").ok());
  w = rig.shell.window("clipedit");
  EXPECT_EQ(w->opts.title, "编辑图片");
  // The image editor has a size of its own, 1000 x 720 against 720 x 560 for text, so changing the
  // kind has to resize the window.
  EXPECT_EQ(std::pair(w->rect.width, w->rect.height), std::pair(1000, 720));

  // A missing entry keeps the stored target.
  EXPECT_FALSE(rig.windows->open_clip_edit("gone").ok());
  EXPECT_EQ(rig.state.clip_edit(), (ClipEditRequest{"c", "image"}));
}

TEST(NoteSize, ImagesFitHalfTheWorkAreaNeverEnlarged) {
  const Rect work1{0, 0, 1920, 1040};
  const Rect work15{0, 0, 2880, 1560};
  struct Case {
    const char* kind;
    std::uint32_t w, h;
    std::optional<Rect> work;
    double scale;
    Size want;
  };
  // Half of a 1920 x 1040 work area is 960 x 520. A 4000 x 3000 image is limited by its height:
  // 4000 * 520 / 3000 = 693. One of 3000 x 200 is limited by its width and would be 64 high, which
  // is raised to 90. A small image is not stretched to the limit but still gets at least 120 x 90.
  // Without a work area neither limit applies and 50 x 20 stays. The other kinds have fixed sizes.
  const std::vector<Case> cases = {
      {"image", 4000, 3000, work1, 1.0, {693, 520}},
      {"image", 4000, 3000, work15, 1.5, {693, 520}},
      {"image", 50, 20, work1, 1.0, {120, 90}},
      {"image", 3000, 200, work1, 1.0, {960, 90}},
      {"image", 0, 0, work1, 1.0, {120, 90}},
      {"image", 50, 20, std::nullopt, 1.0, {50, 20}},
      {"text", 0, 0, work1, 1.0, {320, 280}},
      {"other", 0, 0, std::nullopt, 1.0, {320, 280}},
      {"files", 0, 0, work1, 1.0, {360, 240}},
  };
  for (const Case& c : cases) EXPECT_EQ(note_size(c.kind, c.w, c.h, c.work, c.scale), c.want) << c.kind << c.w;
}

TEST(Notes, OneWindowPerEntryCascadingInsideTheWorkArea) {
  Rig rig;
  rig.clips["1"] = ClipEditTarget{"1", "text"};
  rig.clips["2"] = ClipEditTarget{"2", "files"};
  rig.clips["3"] = ClipEditTarget{"3", "image", "", 4000, 3000};
  EXPECT_EQ(rig.windows->open_note("x").error(), "这条记录已经不在了");

  ASSERT_TRUE(rig.windows->open_note("1").ok());
  // The label is "note_" and the entry's id, which is what ties one window to one entry.
  auto n1 = rig.shell.window("note_1");
  EXPECT_EQ(n1->opts.title, "便签文本");
  EXPECT_EQ(n1->opts.page, "clipnote.html");
  EXPECT_TRUE(n1->opts.always_on_top && n1->opts.skip_taskbar && n1->opts.resizable && !n1->opts.takes_file_drops);
  // Beside the strip (right edge 1840), centred, then 28 down; the right shift stops at the work area.
  EXPECT_EQ(n1->rect, (platform::Rect{1844 - 320, (1040 - 280) / 2 + 28, 320, 280}));
  EXPECT_TRUE(n1->visible);

  ASSERT_TRUE(rig.windows->open_note("2").ok());
  // Each new note stands one more step of 28 down from its own centred place: 400 + 56 = 456 here
  // and 260 + 84 = 344 for the third. The refused id "x" took no step.
  EXPECT_EQ(rig.shell.window("note_2")->rect.y, (1040 - 240) / 2 + 56);
  ASSERT_TRUE(rig.windows->open_note("3").ok());
  auto n3 = rig.shell.window("note_3");
  EXPECT_EQ(n3->opts.title, "便签图片");
  EXPECT_FALSE(n3->opts.resizable);
  EXPECT_TRUE(n3->opts.transparent);
  // Half the rig's work area is 922 x 520, and the height decides: 4000 * 520 / 3000 = 693.
  EXPECT_EQ(std::pair(n3->rect.width, n3->rect.height), std::pair(693, 520));
  EXPECT_EQ(n3->rect.y, (1040 - 520) / 2 + 84);

  // Again: shown and focused where it stands.
  size_t m = rig.mark();
  ASSERT_TRUE(rig.windows->open_note("1").ok());
  EXPECT_EQ(rig.calls_on("note_1", m), (std::vector<std::string>{"show note_1", "focus note_1"}));

  EXPECT_TRUE(rig.windows->close_note_main("note_2").ok());
  EXPECT_FALSE(rig.shell.has_window("note_2"));
}

TEST(Notes, CascadeStaysInsideTheWorkArea) {
  // A place is the start plus 28 per step, kept between the work area's left and top and its right
  // and bottom less the note's size. Step 30 adds 840: x becomes 1240, while y would be 1140 and
  // stops at 1050 - 280 = 770. A note larger than the area cannot satisfy both sides, and then the
  // left and top win.
  const Rect work{100, 50, 1900, 1050};
  EXPECT_EQ(note_cascade(1, work, {400, 300}, {320, 280}), (Point2{428, 328}));
  EXPECT_EQ(note_cascade(2, work, {1580, 300}, {320, 280}), (Point2{1580, 356}));  // right edge: one column
  EXPECT_EQ(note_cascade(30, work, {400, 300}, {320, 280}), (Point2{1240, 770}));  // bottom edge
  EXPECT_EQ(note_cascade(1, work, {0, 0}, {4000, 3000}), (Point2{100, 50}));      // larger: top-left corner
}

TEST(Notes, ResizeClampsAndMovesBackInside) {
  Rig rig;
  platform::WindowOptions o;
  o.label = "note_z";
  o.x = 1700;
  o.y = 900;
  o.width = 200;
  o.height = 100;
  ASSERT_TRUE(rig.shell.create_window(o).ok());

  // 50 x 50 is raised to the smallest size, 120 x 90, and a note that still fits keeps its place.
  // platform::Rect holds x, y, width and height, unlike the Rect used for work areas, which holds
  // four edges.
  ASSERT_TRUE(rig.windows->note_resize_main("note_z", 50, 50).ok());
  EXPECT_EQ(rig.shell.window("note_z")->rect, (platform::Rect{1700, 900, 120, 90}));

  // Larger than the work area: its size less the frame, moved to its corner.
  rig.control.set_inner_size("note_z", {120, 90});
  ASSERT_TRUE(rig.shell.set_size("note_z", 130, 100).ok());  // outer: 10 wider and higher
  // The frame is outer less inner, 130 - 120 = 10, so the width may be 1844 - 10 = 1834 and the
  // height 1040 - 10 = 1030. Leaving the frame out would push the window's edge past the work
  // area.
  ASSERT_TRUE(rig.windows->note_resize_main("note_z", 5000, 5000).ok());
  EXPECT_EQ(rig.shell.window("note_z")->rect, (platform::Rect{0, 0, 1834, 1030}));

  Rig unknown;
  // The rig's callbacks read this field when they are called, so clearing it after construction
  // still takes effect.
  unknown.work = std::nullopt;
  ASSERT_TRUE(unknown.shell.create_window(o).ok());
  size_t m = unknown.mark();
  ASSERT_TRUE(unknown.windows->note_resize_main("note_z", 5000, 5000).ok());
  // With no work area there is nothing to move the note back into; only the upper limit of 4000 x
  // 3000 applies.
  EXPECT_EQ(unknown.calls_on("note_z", m), (std::vector<std::string>{"resize note_z"}));
  EXPECT_EQ(unknown.shell.window("note_z")->rect, (platform::Rect{1700, 900, 4000, 3000}));

  EXPECT_FALSE(rig.windows->note_resize_main("note_missing", 200, 200).ok());
}

// Fails the named operations; the rest go to the fake.
class FailingControl final : public platform::WindowControl {
 public:
  // Keeps a reference to the fake, which must outlive this object.
  explicit FailingControl(platform::FakeWindowControl& inner) : inner_(inner) {}
  // Read on each call, so a test can let a layout succeed first and switch a failure on
  // afterwards.
  bool fail_maximize = false, fail_above = false;
  Status set_skip_taskbar(std::string_view l, bool s) override { return inner_.set_skip_taskbar(l, s); }
  bool has_focus(std::string_view l) override { return inner_.has_focus(l); }
  std::optional<std::uint64_t> native_id(std::string_view l) override { return inner_.native_id(l); }
  std::optional<std::uint64_t> active_window() override { return inner_.active_window(); }
  std::optional<std::pair<int, int>> inner_size(std::string_view l) override { return inner_.inner_size(l); }
  Status set_keep_above(std::string_view l, bool a) override {
    // Returns before the fake is touched, so is_keep_above goes on giving the earlier value.
    if (fail_above) return err("above refused");
    return inner_.set_keep_above(l, a);
  }
  Status set_maximized(std::string_view l, bool m) override {
    if (fail_maximize) return err("maximize refused");
    return inner_.set_maximized(l, m);
  }
  bool is_maximized(std::string_view l) override { return inner_.is_maximized(l); }
  bool is_keep_above(std::string_view l) override { return inner_.is_keep_above(l); }

 private:
  platform::FakeWindowControl& inner_;
};

TEST(ClipEditLayout, ReadBackAndStopAtTheFirstFailingStep) {
  Rig rig;
  FailingControl control(rig.control);
  PageWindowsDeps d;
  d.shell = &rig.shell;
  d.control = &control;
  d.panels = rig.panels.get();
  d.state = &rig.state;
  // Built by hand so that the failing control is used in place of the rig's. That control is
  // declared earlier and so outlives pw, whose deps point to it.
  PageWindows pw(std::move(d));
  platform::WindowOptions o;
  o.label = "clipedit";
  ASSERT_TRUE(rig.shell.create_window(o).ok());

  EXPECT_EQ(pw.clip_edit_layout_main("clipedit"), (ClipEditLayout{false, false}));
  // Two empty options change nothing and return the layout as it stands.
  auto none = pw.set_clip_edit_layout_main("clipedit", std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, (ClipEditLayout{false, false}));
  auto both = pw.set_clip_edit_layout_main("clipedit", true, true);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(*both, (ClipEditLayout{true, true}));
  EXPECT_EQ(clip_edit_layout_json(*both), R"({"maximized":true,"onTop":true})");

  control.fail_maximize = true;
  // Maximizing is the first step and its failure ends the call, so the window is still both
  // maximized and on top.
  EXPECT_EQ(pw.set_clip_edit_layout_main("clipedit", false, false).error(), "maximize refused");
  EXPECT_EQ(pw.clip_edit_layout_main("clipedit"), (ClipEditLayout{true, true}));  // onTop untouched
  control.fail_maximize = false;
  control.fail_above = true;
  // Now maximizing has gone through before the second step fails, and it is not undone. After an
  // error a caller has to read the layout again to know the state.
  EXPECT_EQ(pw.set_clip_edit_layout_main("clipedit", false, false).error(), "above refused");
  EXPECT_EQ(pw.clip_edit_layout_main("clipedit"), (ClipEditLayout{false, true}));
}

TEST(FolderPickers, StartFoldersOwnersAndAnswers) {
  Rig rig;
  pickers::FakePicker picker;
  PageWindowsDeps d;
  d.shell = &rig.shell;
  d.panels = rig.panels.get();
  d.state = &rig.state;
  // The update_prefs calls below write under this same directory, which is how the stored folders
  // reach pw.
  d.config = rig.dir.path();
  d.files = &picker;
  PageWindows pw(std::move(d));
  auto a = rig.dir.path() / "a", b = rig.dir.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);

  // No roots: no start folder; the strip owns the dialog.
  EXPECT_FALSE(pw.pick_media_dir_main());
  // Guards the indexing that follows; each pick adds one entry to shown, whether or not it is
  // answered.
  ASSERT_EQ(picker.shown.size(), 1u);
  EXPECT_FALSE(picker.shown[0].folder);
  EXPECT_EQ(picker.shown[0].owner, "dock");
  EXPECT_EQ(picker.shown[0].title, "选择媒体目录");
  EXPECT_TRUE(picker.shown[0].folders);

  // The last root that is still a directory.
  ASSERT_TRUE(prefs::update_prefs(rig.dir.path(), [&](AppPrefs& p) {
    // The directory "x" is not created, so the last usable root is b although "gone" stands after
    // it.
    p.mediaRoots = {MediaRoot{"a", a.string()}, MediaRoot{"b", b.string()}, MediaRoot{"gone", (rig.dir.path() / "x").string()}};
    // The spaces have to be trimmed, or the text would not name the directory a.
    p.notebookDir = "  " + a.string() + "  ";
  }));
  platform::WindowOptions o;
  o.label = "settings";
  ASSERT_TRUE(rig.shell.create_window(o).ok());
  // One answer is queued. The media pick uses it up, so the notebook pick after it returns
  // nothing.
  picker.answers = {b};
  EXPECT_EQ(pw.pick_media_dir_main(), b);
  EXPECT_EQ(picker.shown[1].folder, b);
  // The settings window, once it exists, owns the dialog in place of the dock.
  EXPECT_EQ(picker.shown[1].owner, "settings");

  EXPECT_FALSE(pw.pick_notebook_dir_main());
  EXPECT_EQ(picker.shown[2].folder, a);
  EXPECT_EQ(picker.shown[2].title, "选择笔记目录");
  // A value that is blank after trimming counts as unset, and the dialog opens without a start
  // folder.
  ASSERT_TRUE(prefs::update_prefs(rig.dir.path(), [&](AppPrefs& p) { p.notebookDir = " \t "; }));
  EXPECT_FALSE(pw.pick_notebook_dir_main());
  EXPECT_FALSE(picker.shown[3].folder);
}

}  // namespace
}  // namespace tavix::pagewin

/*
 * Checks how the panel windows are built, shown, hidden, minimised and repainted, using fakes so
 * that time, the main thread's queue and the window calls stay under the test's control. A typical
 * test presents a panel, moves the fake clock past the show's grace, sends a blur, fires the held
 * timers and runs the posted work, then reads the window state or the shell's recorded calls. The
 * clock and the timers are separate: moving the clock fires nothing, and firing the timers moves
 * no time. The tests of commands, prebuilding and theme changes go through the whole program
 * instead, so its wiring to the panels is covered too.
 */
#include "panels/panels.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "dock/fakes.h"
#include "dock/module/module.h"
#include "i18n/theme.h"
#include "prefs/broadcast.h"
#include "platform/fake_shell.h"
#include "platform/fake_window_control.h"
#include "pickers/pickers.h"
#include "prefs/prefs_file.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_program.h"

namespace tavix::panels {
namespace {

using namespace std::chrono_literals;

class NoLook final : public platform::WindowLook {
 public:
  std::optional<long> apply_backdrop(const std::string&, bool, std::uint32_t, bool) override { return std::nullopt; }
  bool set_corners(const std::string&, bool) override { return true; }
  std::optional<bool> system_light(const std::string&) override { return std::nullopt; }
  void set_topmost(const std::string&) override {}
  Status hide_in_place(const std::string&, bool) override { return {}; }
};

// Holds timers instead of running them, so a test decides what happens between a blur and its
// check. The delay is only recorded, for tests that assert it.
class Timers final : public dock::Scheduler {
 public:
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
  void after(std::chrono::milliseconds d, std::function<void()> fn) override { pending.emplace_back(d, std::move(fn)); }
  void fire() {
    // The list is taken out before any callback runs: a callback that schedules again then adds to
    // a fresh list, which waits for the next fire(), and does not disturb this loop. A moved-from
    // vector has no promised content, hence the clear().
    auto due = std::move(pending);
    pending.clear();
    for (auto& [d, fn] : due) fn();
  }
};

// One Panels object on fakes, with its own directory for prefs.json. The dependencies point at
// members and a callback captures this, so a Rig must stay where it was built.
struct Rig {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeWindowControl control{shell};
  Timers timers;
  testing::FakeClock clock;
  pickers::OpenDialogs dialogs;
  // Declared last so that it is destroyed first, while the shell, control, timers and clock it
  // points to still exist.
  std::unique_ptr<Panels> panels;

  explicit Rig(platform::WindowLook* look = nullptr, std::function<bool()> light = {}) {
    PanelDeps d;
    d.look = look;
    d.effective_light = std::move(light);
    d.shell = &shell;
    d.control = &control;
    d.timers = &timers;
    d.clock = &clock;
    d.config = dir.path();
    // Asks the same register that a MarkingPicker built on rig.dialogs writes to; this is how a
    // blur check learns of an open file dialog.
    d.dialog_open = [this](std::string_view label) { return dialogs.open_for(label); };
    // A 1920x1080 monitor with the strip on its right edge, from x = 1844 to 1920. The work area
    // stops at 1844 too, and the media card's expected position is worked out from that edge.
    d.geometry = [] {
      panel_layout::DockGeometry g;
      g.monitor = Rect{0, 0, 1920, 1080};
      g.work = Rect{0, 0, 1844, 1040};
      g.strip = Rect{1844, 0, 1920, 1080};
      return g;
    };
    panels = std::make_unique<Panels>(std::move(d));
    platform::WindowOptions dock;
    dock.label = "dock";
    EXPECT_TRUE(shell.create_window(dock).ok());
  }
  // Presenting is a toggle: a panel that is up gets hidden by a second call. The queue is run
  // before returning, so callers see the posted work done. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void present(std::string_view label, std::optional<double> y = std::nullopt) {
    ASSERT_TRUE(panels->present_panel(*panel_layout::panel_spec_for(label), y).ok());
    shell.run_posted();
  }
  // The calls since `from` that name the label.
  std::vector<std::string> calls_on(std::string_view label, size_t from = 0) {
    std::vector<std::string> out;
    auto all = shell.calls();
    // The spaces around the label keep "search" from matching calls on "filesearch". A label may
    // end the call, as in "show search", or stand inside it, as in "skip-taskbar search on".
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].ends_with(" " + std::string(label)) || all[i].find(" " + std::string(label) + " ") != std::string::npos)
        out.push_back(all[i]);
    return out;
  }
  // Writes to the directory given to Panels as its config, so a change made in the middle of a
  // test is there for the next check that reads the preferences.
  void write_prefs(const std::function<void(AppPrefs&)>& f) { ASSERT_TRUE(prefs::update_prefs(dir.path(), f)); }
  // Hands the event straight to Panels. Nothing hides yet: the check is a timer that the test has
  // to fire, followed by a run of the queue.
  void blur(std::string_view label) { panels->on_window_event({std::string(label), platform::WindowEventKind::Blurred}); }
};

TEST(Present, ShowsInOrderAndTogglesOff) {
  Rig rig;
  rig.present("search");
  // The whole sequence is compared, so an extra or swapped call fails. The panel is placed twice,
  // once before it is shown and once after it has the focus, and its page is told last.
  EXPECT_EQ(rig.calls_on("search"),
            (std::vector<std::string>{"create search", "unminimize search", "skip-taskbar search on", "resize search",
                                      "move search", "show search", "focus search", "resize search", "move search",
                                      "eval search"}));
  EXPECT_EQ(rig.shell.evals("search").back(), "window.__onShow && window.__onShow()");
  auto all = rig.shell.calls();
  // The strip is shown again after the panel's show, before the second placement.
  auto show_dock = std::find(all.begin(), all.end(), "show dock");
  ASSERT_NE(show_dock, all.end());
  // Both iterators point into the one copy in `all`. If the focus call were absent, find would
  // give end(), which is not before show_dock, so the check would fail as it should.
  EXPECT_LT(std::find(all.begin(), all.end(), "focus search"), show_dock);
  EXPECT_TRUE(rig.panels->shown_at("search"));
  // Marks where the second present begins, so the first one's calls are left out of the
  // comparison.
  size_t mark = all.size();
  rig.present("search");
  // On the way out the page hears of the hide before the window goes.
  EXPECT_EQ(rig.calls_on("search", mark), (std::vector<std::string>{"skip-taskbar search on", "eval search", "hide search"}));
  EXPECT_EQ(rig.shell.evals("search").back(), "window.__onHide && window.__onHide()");
  EXPECT_FALSE(rig.panels->shown_at("search"));
}

// Each panel is painted from its row of the panel table when it is shown, and
// again once the window manager has settled it: the clipboard has its own
// tints, the other six share one pair, and none gets the plain veil.
TEST(Present, PaintsEachPanelsRowAtShowAndAfterTheSettle) {
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    dock::testing::FakeLook look;
    Rig rig(&look, [light] { return light; });
    for (const PanelSpec& s : panel_layout::kPanels) {
      SCOPED_TRACE(s.label);
      bool clip = s.label == "clipboard";
      std::uint32_t want = light ? (clip ? 0x80FFFFFFu : 0x73FFFFFFu) : (clip ? 0x8C16181Bu : 0x8016181Bu);
      // Presenting the next panel steps the previous one aside, so the record is emptied each
      // round and the counts of 1 and 2 belong to this panel alone.
      look.applied.clear();
      rig.present(s.label);
      ASSERT_EQ(look.applied.size(), 1u);
      EXPECT_EQ(look.applied[0].label, s.label);
      EXPECT_EQ(look.applied[0].light, light);
      EXPECT_EQ(look.applied[0].tint, want);
      EXPECT_FALSE(look.applied[0].clear);
      // The second paint appears only once the held timers are fired and the queue is run, so the
      // count is 1 before this and 2 after.
      rig.timers.fire();
      rig.shell.run_posted();
      ASSERT_EQ(look.applied.size(), 2u);
      EXPECT_EQ(look.applied[1].label, s.label);
      EXPECT_EQ(look.applied[1].tint, want);
      EXPECT_FALSE(look.applied[1].clear);
    }
  }
}

// Presenting a panel hides another that is up, but a minimised one is left in the taskbar: it
// stays visible and minimised, and its skip-taskbar mark is off until it is presented again.
TEST(Present, StepsShownPanelsAsideButLeavesMinimisedOnes) {
  Rig rig;
  rig.present("vault");
  rig.present("notebook");
  EXPECT_FALSE(rig.shell.window("vault")->visible);
  ASSERT_TRUE(rig.panels->minimize_window_main("notebook").ok());
  EXPECT_FALSE(rig.control.skip_taskbar("notebook"));
  rig.present("clipboard");
  EXPECT_TRUE(rig.shell.window("notebook")->minimized);
  EXPECT_TRUE(rig.shell.window("notebook")->visible);
  // A minimised panel presented again comes back instead of hiding.
  rig.present("notebook");
  EXPECT_FALSE(rig.shell.window("notebook")->minimized);
  EXPECT_TRUE(rig.control.skip_taskbar("notebook"));
  EXPECT_FALSE(rig.shell.window("clipboard")->visible);
  EXPECT_EQ(rig.panels->minimize_window_main("nope").error(), "unknown window: nope");
}

TEST(Present, MediaCardBesideTheDockAtTheClick) {
  Rig rig;
  rig.present("media", 500);
  auto w = rig.shell.window("media");
  // The strip's left edge is 1844, so x is 1844 - 320 - 4 = 1520. With the click at y = 500 the
  // card's top is 380.
  EXPECT_EQ(w->rect.x, 1844 - 320 - 4);
  EXPECT_EQ(w->rect.y, 500 - 120);
}

TEST(Blur, TimelineOfAFocusLoss) {
  Rig rig;
  rig.present("vault");
  // The fake clock starts the show's age here: a blur at 300 ms is dropped without a timer, while
  // the one at 500 ms schedules the 60 ms check.
  rig.clock.sleep_for(300ms);
  rig.blur("vault");
  EXPECT_TRUE(rig.timers.pending.empty());  // within the show's grace
  rig.clock.sleep_for(200ms);
  rig.blur("vault");
  ASSERT_EQ(rig.timers.pending.size(), 1u);
  EXPECT_EQ(rig.timers.pending[0].first, 60ms);
  rig.timers.fire();
  rig.shell.run_posted();
  EXPECT_FALSE(rig.shell.window("vault")->visible);

  // Focus back within the wait; pinned during the wait; dock in front: stays.
  auto stays = [&](const std::function<void()>& during, const std::function<void()>& before = [] {}) {
    // Needs the vault hidden on entry, since present would otherwise hide it. Each call therefore
    // has to leave it hidden for the next one.
    rig.present("vault");
    rig.clock.sleep_for(500ms);
    // `before` sets what is already true when the focus is lost; `during` changes things after the
    // loss but before the timer. Together they show that the decision is made when the timer
    // fires, not at the blur.
    before();
    rig.blur("vault");
    during();
    rig.timers.fire();
    rig.shell.run_posted();
    // Read before the clean-up below, because the last present changes visibility. Focus, active
    // window and pins are then reset so that one case cannot keep the panel up in the next.
    bool up = rig.shell.window("vault")->visible;
    rig.control.set_focus("vault", false);
    rig.control.set_active(std::nullopt);
    rig.write_prefs([](AppPrefs& p) { p.pinnedPanels = ""; });
    rig.present("vault");  // toggles it off again when it stayed
    if (!up) rig.present("vault"), rig.present("vault");
    return up;
  };
  EXPECT_TRUE(stays([&] { rig.control.set_focus("vault", true); }));
  // The spaces are deliberate: the pinned list must still match "vault" with blanks around its
  // entries.
  EXPECT_TRUE(stays([&] { rig.write_prefs([](AppPrefs& p) { p.pinnedPanels = " vault , search"; }); }));
  EXPECT_TRUE(stays([] {}, [&] { rig.control.set_active("dock"); }));
}

// A pin wins over minimise-on-blur: with both set the panel neither hides nor iconifies. Once the
// pin is removed, the same blur minimises it.
TEST(Blur, PinnedWithMinimiseStaysAndMinimiseOnBlurIconifies) {
  Rig rig;
  rig.write_prefs([](AppPrefs& p) {
    p.pinnedPanels = "medialib";
    p.minimizeOnBlur = "medialib";
  });
  rig.present("medialib");
  rig.clock.sleep_for(500ms);
  rig.blur("medialib");
  rig.timers.fire();
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("medialib")->visible);
  EXPECT_FALSE(rig.shell.window("medialib")->minimized);

  // Only the pin is cleared; minimizeOnBlur still names the panel. No further sleep is needed, as
  // the clock already stands 500 ms past the show.
  rig.write_prefs([](AppPrefs& p) { p.pinnedPanels = ""; });
  ASSERT_TRUE(rig.shell.set_position("medialib", 100, 70).ok());  // the user dragged it
  size_t mark = rig.shell.calls().size();
  rig.blur("medialib");
  rig.timers.fire();
  rig.shell.run_posted();
  // The taskbar entry is switched on before the window is minimised, so there is something to
  // bring it back from.
  EXPECT_EQ(rig.calls_on("medialib", mark), (std::vector<std::string>{"skip-taskbar medialib off", "minimize medialib"}));
  // Minimising counts as still shown, unlike a hide, yet the dragged position is saved in the same
  // way.
  EXPECT_TRUE(rig.panels->shown_at("medialib"));
  EXPECT_NE(prefs::load_prefs(rig.dir.path()).panelPos.find("medialib:"), std::string::npos);
  // Back from the taskbar: the tab goes.
  ASSERT_TRUE(rig.shell.unminimize("medialib").ok());
  rig.panels->on_window_event({"medialib", platform::WindowEventKind::Focused, true});
  EXPECT_TRUE(rig.control.skip_taskbar("medialib"));
}

// A modal file dialog with a loop of its own: what happens while it is up
// (the focus loss, the blur check's timer) runs inside run().
class LoopPicker final : public platform::FilePicker {
 public:
  std::function<void()> during;
  // Returns no path, as a cancelled dialog does, after letting `during` act while the dialog still
  // counts as open.
  std::optional<std::filesystem::path> run(const platform::DialogSpec&) override {
    if (during) during();
    return std::nullopt;
  }
  void show(const platform::DialogSpec&, Chosen done) override { done(std::nullopt); }
};

// The focus loss to a file dialog, checked inside the dialog's loop as on
// the desktop; `owner` is the dialog's owner. True when the panel was still
// up when the dialog closed.
bool up_after_dialog(Rig& rig, std::optional<std::string> owner) {
  // MarkingPicker wraps the loop picker and marks the owner in rig.dialogs while run() is going.
  // The blur, its timer and the posted work therefore all happen under that mark.
  LoopPicker inner;
  pickers::MarkingPicker picker(inner, rig.dialogs);
  inner.during = [&] {
    rig.blur("vault");
    rig.timers.fire();
    rig.shell.run_posted();
  };
  pickers::OpenRequest req;
  req.owner = std::move(owner);
  req.title = "导入口令库";
  // The loop picker chooses nothing, so no path may come back.
  EXPECT_FALSE(pickers::pick_open_path(picker, req));
  return rig.shell.window("vault")->visible;
}

TEST(Blur, TheOwnersFileDialogKeepsTheFocusAndARealBlurAfterItHides) {
  struct Case {
    std::optional<std::string> owner;
    bool pinned;
    bool up_after_dialog;
    bool up_after_next_blur;
  };
  // Only the panel's own dialog protects it: one owned by "settings", or by nobody, lets the vault
  // hide. A pin keeps it up in either case, also at the later blur.
  const Case cases[] = {
      {"vault", false, true, false},
      {"settings", false, false, false},
      {std::nullopt, false, false, false},
      {"vault", true, true, true},
      {"settings", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner.value_or("no owner") + (c.pinned ? " pinned" : ""));
    Rig rig;
    if (c.pinned) rig.write_prefs([](AppPrefs& p) { p.pinnedPanels = "vault"; });
    rig.present("vault");
    rig.clock.sleep_for(500ms);
    EXPECT_EQ(up_after_dialog(rig, c.owner), c.up_after_dialog);
    // The mark has to be gone once the dialog has closed, or the vault would never hide again on a
    // blur.
    EXPECT_FALSE(rig.dialogs.open_for("vault"));
    // The panel is already hidden in these cases, so there is nothing left for a second blur to
    // test.
    if (!c.up_after_dialog) continue;
    // The dialog gave the focus back; a click elsewhere is a real blur.
    rig.blur("vault");
    if (!c.pinned) {
      // The timer from inside the dialog was fired there, so the single one pending now comes from
      // this blur. For a pinned panel the number of timers is left open and only the outcome is
      // checked.
      ASSERT_EQ(rig.timers.pending.size(), 1u);
      EXPECT_EQ(rig.timers.pending[0].first, kBlurWait);
    }
    rig.timers.fire();
    rig.shell.run_posted();
    EXPECT_EQ(rig.shell.window("vault")->visible, c.up_after_next_blur);
  }
}

// Dialogs that answer later: the owner stays covered until the last one
// has answered.
TEST(Blur, OpenUntilTheLastOfTheOwnersDialogsAnswers) {
  Rig rig;
  pickers::FakePicker inner;
  pickers::MarkingPicker picker(inner, rig.dialogs);
  platform::DialogSpec spec;
  spec.owner = "vault";
  int answered = 0;
  picker.show(spec, [&](auto) { ++answered; });
  picker.show(spec, [&](auto) { ++answered; });
  rig.present("vault");
  rig.clock.sleep_for(500ms);
  // Usable again after a blur that kept the panel up, since the clock is already past the grace
  // and does not go back.
  auto blur_and_wait = [&] {
    rig.blur("vault");
    rig.timers.fire();
    rig.shell.run_posted();
    return rig.shell.window("vault")->visible;
  };
  // Both answers use index 0, because an answered dialog leaves the list and the second moves up.
  // After the first answer one dialog is still open, so the vault must stay; a plain on/off mark
  // would fail here.
  ASSERT_TRUE(inner.answer_open(0, std::nullopt));
  EXPECT_TRUE(blur_and_wait());
  ASSERT_TRUE(inner.answer_open(0, std::filesystem::path("/tmp/x.csv")));
  EXPECT_EQ(answered, 2);
  EXPECT_FALSE(rig.dialogs.open_for("vault"));
  EXPECT_FALSE(blur_and_wait());
}

TEST(Drop, FilesOnTheNotebookReachItsPageAsPaths) {
  Rig rig;
  // The panels are built without being presented, which is enough to read their window options and
  // to receive events.
  for (std::string_view label : panel_layout::kPrebuiltPanels) ASSERT_TRUE(rig.panels->ensure_panel(*panel_layout::panel_spec_for(label)).ok());
  // Only the notebook's window takes drops from outside; the others leave
  // them to their pages.
  for (std::string_view label : panel_layout::kPrebuiltPanels)
    EXPECT_EQ(rig.shell.window(label)->opts.takes_file_drops, label == "notebook") << label;

  // The quote and the newline in the second path check the escaping: the page must get valid JSON,
  // with both characters written as escapes.
  std::vector<std::string> paths = {"/home/ann/b.png", "/home/ann/a \"q\"\n.txt"};
  rig.panels->on_window_event({"vault", platform::WindowEventKind::FilesDropped, false, paths});
  rig.panels->on_window_event({"dock", platform::WindowEventKind::FilesDropped, false, paths});
  EXPECT_TRUE(rig.shell.emits().empty());
  rig.panels->on_window_event({"notebook", platform::WindowEventKind::FilesDropped, false, paths});
  auto emits = rig.shell.emits();
  // All the dropped paths travel in one event as a single array, in the order they were dropped.
  ASSERT_EQ(emits.size(), 1u);
  EXPECT_EQ(emits[0].first, "nb-drop");
  EXPECT_EQ(emits[0].second, R"(["/home/ann/b.png","/home/ann/a \"q\"\n.txt"])");
}

TEST(Offset, WrittenThroughTheOneReadModifyWrite) {
  Rig rig;
  // prefs.json that does not parse is kept aside, not overwritten unseen.
  std::ofstream(rig.dir / "prefs.json") << "{ not json";
  rig.present("vault");
  auto w = rig.shell.window("vault");
  // `w` keeps the rectangle from before the move, so the panel's own place can still be compared
  // after the drag.
  ASSERT_TRUE(rig.shell.set_position("vault", w->rect.x + 30, w->rect.y - 20).ok());
  rig.present("vault");  // hides, remembering the drag
  EXPECT_TRUE(std::filesystem::exists(rig.dir / "prefs.json.bad"));
  // The drag is stored as an offset from the panel's usual place, not as a screen position: 30 to
  // the right and 20 up gives "vault:30,-20". The next show adds it again.
  EXPECT_EQ(prefs::load_prefs(rig.dir.path()).panelPos, "vault:30,-20");
  rig.present("vault");
  EXPECT_EQ(rig.shell.window("vault")->rect.x, w->rect.x + 30);
}

// Two threads may ask for the same panel at once; both must succeed, yet only one window may be
// created. It is built hidden and kept out of the taskbar until it is presented.
TEST(Build, TwoThreadsBuildOneWindow) {
  Rig rig;
  std::thread a([&] { EXPECT_TRUE(rig.panels->ensure_panel(panel_layout::kClipPanel).ok()); });
  std::thread b([&] { EXPECT_TRUE(rig.panels->ensure_panel(panel_layout::kClipPanel).ok()); });
  a.join();
  b.join();
  auto made = rig.shell.created();
  EXPECT_EQ(std::count(made.begin(), made.end(), "clipboard"), 1);
  auto opts = rig.shell.window("clipboard")->opts;
  EXPECT_FALSE(opts.visible);
  EXPECT_TRUE(opts.skip_taskbar);
  EXPECT_EQ(opts.page, "clipboard.html");
}

TEST(Build, PrebuildGoesOnAfterAFailureAndLogsLoads) {
  testing::FakeClock clock;
  app::ProgramOptions opts;
  // The program and the startup call share this fake clock, so the times in the log lines depend
  // on the test and not on the machine.
  opts.clock = &clock;
  testing::ProgramRig rig(opts);
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  rig.shell.fail_create("clipboard", "no display");
  kernel::delayed_startup(rig.program->handle(), rig.program->setup_services(), clock);
  auto made = rig.shell.created();
  // The failed clipboard is missing, but the panels after it are still built. The media library is
  // not in the list, so it is not prebuilt.
  EXPECT_EQ(made, (std::vector<std::string>{"search", "filesearch", "notebook", "vault", "media", "dockmenu"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[clipboard] prebuild failed: no display"), lines.end());
  auto built = rig.shell.window("search")->opts;
  ASSERT_TRUE(built.on_page_load);
  // These 12 ms are the age that the load line must report for the page.
  clock.sleep_for(12ms);
  built.on_page_load("Finished");
  // The sink refers to the local `lines`, so it is taken off before that vector goes away.
  set_log_sink(nullptr);
  EXPECT_EQ(lines.back(), "[search] page Finished at 12ms");
}

// A call whose answer comes from the main thread: the queue is run meanwhile.
testing::CallRecorder::Answer call_pumping(testing::ProgramRig& rig, const std::string& name, const std::string& payload) {
  // Read by the pump thread and written by this one, hence atomic. The pump stands in for the main
  // thread; without it the call would wait for an answer from a queue that nobody runs.
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) {
      rig.shell.run_posted();
      std::this_thread::sleep_for(2ms);
    }
  });
  auto a = rig.call(name, payload);
  // Set only after the answer is in, then joined, so the pump no longer touches `rig` or `done`
  // when they go out of scope.
  done = true;
  pump.join();
  return a;
}

TEST(Commands, OpenHideAndSearchContextThroughTheProgram) {
  testing::ProgramRig rig;
  EXPECT_EQ(rig.call("hide_media_library").json, "null");
  rig.shell.run_posted();
  EXPECT_FALSE(rig.shell.window("medialib"));  // never built by a hide
  EXPECT_EQ(rig.call("open_vault").json, "null");
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.window("vault")->visible);
  EXPECT_EQ(rig.call("hide_vault").json, "null");
  // Hiding is not a toggle: a second hide does not bring the vault back, but its page is told
  // again, which makes the count below 2.
  EXPECT_EQ(rig.call("hide_vault").json, "null");
  rig.shell.run_posted();
  auto evals = rig.shell.evals("vault");
  EXPECT_EQ(std::count(evals.begin(), evals.end(), "window.__onHide && window.__onHide()"), 2);
  // A y given as a string is refused, while null is accepted as no position at all.
  EXPECT_FALSE(rig.call("open_media_panel", R"({"y":"300"})").ok);
  EXPECT_EQ(rig.call("open_media_panel", R"({"y":null})").json, "null");
  EXPECT_EQ(rig.call("open_search").json, "null");
  EXPECT_EQ(rig.call("search_context").json, "null");
  // An unknown label comes back as a JSON string holding the message, hence the inner quotes.
  EXPECT_EQ(call_pumping(rig, "minimize_window", R"({"label":"x"})").json, "\"unknown window: x\"");
  EXPECT_EQ(rig.call("panel_pinned_state", R"({"label":"vault"})").json, "false");
}

TEST(Focus, DockInFrontOnlyWhenTheActiveWindowIsTheStrip) {
  Rig rig;
  rig.present("vault");
  EXPECT_FALSE(rig.panels->dock_is_foreground());  // nothing active
  rig.control.set_active("vault");
  EXPECT_FALSE(rig.panels->dock_is_foreground());
  rig.control.set_active("dock");
  EXPECT_TRUE(rig.panels->dock_is_foreground());
  // Without the window queries nothing is known to be in front.
  Panels blind(PanelDeps{.shell = &rig.shell});
  // Without a window control both questions are answered with false.
  EXPECT_FALSE(blind.dock_is_foreground());
  EXPECT_FALSE(blind.is_own_panel_window(1));
}

TEST(Focus, OwnPanelWindowsAreThoseThatNeverTakeAPaste) {
  Rig rig;
  // These two are not in the panel table, so the loop over kPanels does not build them and they
  // are created by hand. The dock comes from the Rig.
  for (const char* label : {"dockmenu", "settings"}) {
    platform::WindowOptions o;
    o.label = label;
    ASSERT_TRUE(rig.shell.create_window(o).ok());
  }
  for (const PanelSpec& s : panel_layout::kPanels) ASSERT_TRUE(rig.panels->ensure_panel(s).ok());
  const std::map<std::string, bool> own = {
      {"dock", true},     {"search", true},  {"clipboard", true}, {"filesearch", true}, {"notebook", true},
      {"dockmenu", true}, {"vault", false},  {"media", false},    {"medialib", false},  {"settings", false},
  };
  for (const auto& [label, expected] : own) {
    auto id = rig.control.native_id(label);
    // Checked first, so that a window without an id stops the test instead of an empty optional
    // being read.
    ASSERT_TRUE(id) << label;
    EXPECT_EQ(rig.panels->is_own_panel_window(*id), expected) << label;
  }
  // Ids that match none of the windows are not taken for panels.
  EXPECT_FALSE(rig.panels->is_own_panel_window(0));
  EXPECT_FALSE(rig.panels->is_own_panel_window(9999));
}

// The desktop's theme flips: every built panel is repainted once for the
// new effective theme, however many windows report the change.
using PanelTheme = ::testing::Test;

TEST_F(PanelTheme, ChangedOncePerEffectiveChange) {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::WindowOptions o;
  o.label = "dock";
  ASSERT_TRUE(shell.create_window(o).ok());
  platform::Desktop d = testing::shell_only_desktop(shell);
  auto monitors = std::make_unique<dock::testing::FakeMonitors>();
  monitors->snap = {dock::testing::mon({0, 0, 1920, 1080})};
  auto look = std::make_unique<dock::testing::FakeLook>();
  // Kept before the look is moved into the desktop; the program owns the object from then on, so
  // the pointer is good only while the program lives.
  dock::testing::FakeLook* painted = look.get();
  d.appbar = std::make_unique<appbar::FakeAppBar>();
  d.monitors = std::move(monitors);
  d.look = std::move(look);
  d.windows = std::make_unique<platform::FakeWindowControl>(shell);
  app::ProgramOptions opts;
  // With the prebuild off, the two panels built below are the only ones, which makes the paint
  // counts exact.
  opts.delayed_prebuild = false;
  app::Program program(std::move(d), testing::paths_in(dir), std::move(opts));
  ASSERT_TRUE(program.panels().ensure_panel(panel_layout::kSearchPanel).ok());
  ASSERT_TRUE(program.panels().ensure_panel(*panel_layout::panel_spec_for("clipboard")).ok());
  // With preference 2 the panels follow the desktop's theme. The program and the dock's bar each
  // keep a theme state, so both start from the same dark desktop.
  program.ui().theme_pref.store(2);
  program.ui().system_light.store(false);
  program.dock()->bar().theme().set_pref(2);
  program.dock()->bar().theme().set_system_light(false);

  auto panel_paints = [&] {
    std::vector<std::string> out;
    // The strip is painted through the same look, so its entries are left out and only panel
    // paints are counted.
    for (const auto& a : painted->applied)
      if (a.label != "dock") out.push_back(a.label + (a.light ? " light " : " dark ") + std::to_string(a.tint));
    return out;
  };
  auto theme = [&](const char* label, bool light) {
    program.on_window_event({label, platform::WindowEventKind::ThemeChanged, light});
  };
  // Four windows report the same flip, one of them twice. The first report changes the effective
  // theme and the others find it already light, so each panel is painted once and each page gets
  // one script.
  for (const char* label : {"dock", "search", "clipboard", "search"}) theme(label, true);
  shell.run_posted();
  EXPECT_EQ(panel_paints(), (std::vector<std::string>{"search light " + std::to_string(0x73FFFFFFu),
                                                      "clipboard light " + std::to_string(0x80FFFFFFu)}));
  EXPECT_EQ(shell.evals("search"), std::vector<std::string>{prefs::broadcast_script("light")});

  // The same theme again changes nothing; back to dark repaints once more.
  theme("clipboard", true);
  theme("search", false);
  theme("dock", false);
  shell.run_posted();
  auto paints = panel_paints();
  // The two light paints plus two dark ones: the repeated light report adds nothing, and of the
  // two dark reports only the first counts.
  ASSERT_EQ(paints.size(), 4u);
  EXPECT_EQ(paints[2], "search dark " + std::to_string(0x8016181Bu));
  EXPECT_EQ(paints[3], "clipboard dark " + std::to_string(0x8C16181Bu));
  EXPECT_EQ(shell.evals("clipboard").size(), 2u);

  // A fixed dark preference: the desktop's theme no longer matters.
  program.ui().theme_pref.store(0);
  program.dock()->bar().theme().set_pref(0);
  theme("search", true);
  shell.run_posted();
  EXPECT_EQ(panel_paints().size(), 4u);
}

// Blanks, tabs and newlines are cut from both ends, and text with nothing left counts as no
// context, the same as when there was none.
TEST(SearchContext, Trimmed) {
  EXPECT_EQ(trimmed_context(std::string(" \n word\t")), "word");
  EXPECT_EQ(trimmed_context(std::string("  ")), std::nullopt);
  EXPECT_EQ(trimmed_context(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavix::panels

/*
 * Saves preferences through save_prefs and save_prefs_with and checks what follows the write:
 * which steps run, in what order, and what reaches the open pages. RecordingSteps notes step names
 * in ran where only the selection matters, while builtin_apply_steps runs the real bodies, with
 * relayout and autostart replaced where a test watches them. Page scripts are posted, so a test
 * calls run_posted before it reads evals.
 */
#include <gtest/gtest.h>

#include "i18n/lang.h"
#include "prefs/apply.h"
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

// The steps that run on every save, in their order.
const Strings kEverySave = {"theme",       "backdrops",  "broadcast",   "language", "agent-server",
                            "phone-server", "medialib-server", "fullscreen", "ctx-menu", "select-menu",
                            "edge-scroll", "edge-hotkey", "long-press"};

// Takes the first list by value, so kEverySave is copied and stays unchanged for the next case.
// The conditional names land behind it, which also pins that they run last.
Strings plus(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using SavePrefs = PrefsTest;

TEST_F(SavePrefs, StepOrderAndConditions) {
  struct Case {
    const char* name;
    // Applied twice per case, to the record that is saved and to the one expected back, so it must
    // give the same result each time.
    std::function<void(AppPrefs&)> edit;
    Strings after_every_save;  // the conditional steps that must follow
  } cases[] = {
      {"nothing changed", [](AppPrefs&) {}, {}},
      {"only the file hotkey", [](AppPrefs& p) { p.fileHotkey = "Alt+G"; }, {"hotkeys"}},
      {"a chord in another spelling is no change", [](AppPrefs& p) { p.fileHotkey = " alt + f "; }, {}},
      {"everything conditional",
       [](AppPrefs& p) {
         // Six edits for six steps, one each: the vault hotkey accounts for "hotkeys", the preview
         // for "file-panel" and the rail for "notebook-panel".
         p.autostart = true;
         p.searchWidth = "half";
         p.dockStyle = "flush";
         p.vaultHotkey = "off";
         p.filePreview = false;
         p.notebookRail = false;
       },
       {"autostart", "search-sheet", "dock-style", "hotkeys", "file-panel", "notebook-panel"}},
      {"theme and language are not conditional", [](AppPrefs& p) {
         p.theme = "light";
         p.lang = "en";
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must be compared with the defaults. If the Alt+G of the second case stayed stored,
    // the third case's Alt+F would count as a change and add "hotkeys".
    std::filesystem::remove(file());
    RecordingSteps rec;
    AppPrefs p = default_prefs();
    c.edit(p);
    ASSERT_TRUE(save_prefs(app_, p, rec.steps).ok());
    EXPECT_EQ(rec.ran, plus(kEverySave, c.after_every_save));
    EXPECT_EQ(load_prefs(cfg()), [&] {
      AppPrefs want = default_prefs();
      c.edit(want);
      return sanitize_prefs(want);
    }());
  }
}

TEST_F(SavePrefs, BuiltInStepsRunTheirFeatureHooks) {
  // The built-in bodies with recording relayout and sign-in entry.
  ApplySteps steps = builtin_apply_steps();
  Strings ran;
  steps.set_relayout([&](const kernel::AppHandle&, std::string_view label) {
    ran.push_back("relayout " + std::string(label));
    return Status{err("no monitor")};  // ignored by a save
  });
  // This error does not fail the save either, but unlike the relayout one it is logged, as the
  // single line checked at the end.
  steps.set_autostart([&](bool on) {
    ran.push_back(on ? "autostart on" : "autostart off");
    return Status{err("denied")};
  });
  AppPrefs p = default_prefs();
  p.searchWidth = "panel";
  p.filePreview = false;
  p.notebookRail = false;
  p.autostart = true;
  ASSERT_TRUE(save_prefs(app_, p, steps).ok());
  // The search width, the preview and the rail each lay out a different window again, and the
  // sign-in entry is set before them.
  EXPECT_EQ(ran, (Strings{"autostart on", "relayout search", "relayout filesearch", "relayout notebook"}));
  auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[autostart] denied");
}

TEST_F(SavePrefs, HotkeyStepGetsTheChangedSlotsOnly) {
  AppPrefs old = default_prefs();
  AppPrefs now = old;
  now.clipHotkey = "off";
  now.vaultHotkey = "Ctrl+Alt+P";
  // Two edits give exactly two pairs, Clip before Vault; a slot whose chord is the same in both
  // records is left out.
  auto changed = changed_hotkey_slots(old, now);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].first, Slot::Clip);
  EXPECT_FALSE(changed[0].second.has_value());  // "off": the slot loses its hotkey
  EXPECT_EQ(changed[1].first, Slot::Vault);
  ASSERT_TRUE(changed[1].second.has_value());
  EXPECT_EQ(hotkey::fmt_chord(*changed[1].second), "Ctrl+Alt+P");

  // A text that is no chord is stored as "off".
  RecordingSteps rec;
  AppPrefs p = default_prefs();
  p.hotkey = "not a chord";
  ASSERT_TRUE(save_prefs(app_, p, rec.steps).ok());
  EXPECT_EQ(load_prefs(cfg()).hotkey, "off");
}

TEST_F(SavePrefs, ThemeFlagAndBroadcastWord) {
  shell_.open({"dock", "settings"});
  ui_.system_light.store(true);
  AppPrefs p = default_prefs();  // theme "system" on a light desktop
  p.lang = "zh";                  // the language stays as it is
  ASSERT_TRUE(save_prefs(app_, p, builtin_apply_steps()).ok());
  shell_.run_posted();
  // theme_pref holds 2 for "system" and 0 for "dark". With 2 the word sent to the pages follows
  // system_light, which is true here, so they get "light".
  EXPECT_EQ(ui_.theme_pref.load(), 2);
  EXPECT_EQ(shell_.evals("dock"), (Strings{broadcast_script("light")}));
  p.theme = "dark";
  ASSERT_TRUE(save_prefs(app_, p, builtin_apply_steps()).ok());
  shell_.run_posted();
  EXPECT_EQ(ui_.theme_pref.load(), 0);
  // The settings page already holds the script of the first save, so only the last one is
  // compared. It says "dark" although system_light is still true.
  EXPECT_EQ(shell_.evals("settings").back(), broadcast_script("dark"));
}

TEST_F(SavePrefs, LanguageSwitchTellsThePagesOnlyWhenItFlips) {
  shell_.open({"dock"});
  // Counts only the scripts that mention __applyLang, because each save also sends the theme
  // broadcast to this page.
  auto lang_evals = [&] {
    int n = 0;
    for (const auto& s : shell_.evals("dock")) n += s.find("__applyLang") != std::string::npos;
    return n;
  };
  AppPrefs p = default_prefs();
  p.lang = "en";
  ASSERT_TRUE(save_prefs(app_, p, builtin_apply_steps()).ok());
  shell_.run_posted();
  EXPECT_TRUE(ui_.english.load());
  EXPECT_EQ(lang_evals(), 1);
  // The same record again: the language is already English, so the count stays at 1. The switch
  // back to "zh" then makes it 2.
  ASSERT_TRUE(save_prefs(app_, p, builtin_apply_steps()).ok());
  shell_.run_posted();
  EXPECT_EQ(lang_evals(), 1);
  p.lang = "zh";
  ASSERT_TRUE(save_prefs(app_, p, builtin_apply_steps()).ok());
  shell_.run_posted();
  EXPECT_FALSE(ui_.english.load());
  EXPECT_EQ(lang_evals(), 2);
}

TEST_F(SavePrefs, AFailedWriteTouchesNoFeature) {
  // A folder in the file's place makes the write fail even for root, whom a read-only mode would
  // not stop.
  fs::create_directories(file());  // prefs.json is a folder
  RecordingSteps rec;
  shell_.open({"dock"});
  AppPrefs p = default_prefs();
  // Gives a conditional step a reason to run, so the empty list below covers those steps as well
  // as the ones of every save.
  p.autostart = true;
  Status s = save_prefs(app_, p, rec.steps);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_TRUE(rec.ran.empty());
  EXPECT_EQ(shell_.posted_count(), 0u);
}

TEST_F(SavePrefs, MergingWriterKeepsOtherStoredKeys) {
  RecordingSteps rec;
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& p) { p.iconSize = 44; }).ok());
  // The edit is applied to the stored record and not to the defaults, which is why the icon size
  // of 44 survives. Switching the agent off adds no conditional step.
  ASSERT_TRUE(save_prefs_with(app_, [](AppPrefs& p) { p.agentEnabled = false; }, rec.steps).ok());
  AppPrefs now = load_prefs(cfg());
  EXPECT_EQ(now.iconSize, 44u);
  EXPECT_FALSE(now.agentEnabled);
  EXPECT_EQ(rec.ran, kEverySave);
}

}  // namespace
}  // namespace tavix::prefs

/*
 * Checks the preferences broadcast from its script text to its delivery. broadcast_prefs only
 * queues the work; after run_posted, order shows the windows reached and evals the scripts each
 * one got. The theme word is derived from theme_pref and system_light, so these are set before the
 * call.
 */
#include "prefs/broadcast.h"

#include <gtest/gtest.h>

#include "prefs/support.h"

namespace tavix::prefs {
namespace {

using testing::PrefsTest;
using Strings = std::vector<std::string>;
using Broadcast = PrefsTest;

TEST_F(Broadcast, ScriptText) {
  // The && guard lets a page without __applyPrefs skip the call, while __themeNow is set either
  // way.
  EXPECT_EQ(broadcast_script("light"), "window.__themeNow = \"light\"; window.__applyPrefs && window.__applyPrefs();");
}

TEST_F(Broadcast, ReachesTheListedWindowsInOrderAndNoOthers) {
  // Opened in a scrambled order, plus windows that are never told.
  shell_.open({"ctxmenu", "site-1", "settings", "note_5", "medialib", "dock", "clipedit", "editor", "vault",
               "dockmenu", "downloads", "media", "search", "notebook", "clipboard", "filesearch", "selectmenu"});
  ui_.theme_pref.store(0);
  broadcast_prefs(app_);
  EXPECT_TRUE(shell_.order().empty());  // delivered on the main thread
  shell_.run_posted();
  // Of the 17 open windows 14 are told; site-1, note_5 and clipedit are not.
  EXPECT_EQ(shell_.order(), (Strings{"dock", "editor", "settings", "downloads", "search", "clipboard", "filesearch",
                                     "notebook", "vault", "media", "medialib", "dockmenu", "ctxmenu", "selectmenu"}));
  EXPECT_EQ(shell_.evals("dock"), (Strings{broadcast_script("dark")}));
}

TEST_F(Broadcast, OnlyOpenWindowsAndFailuresIgnored) {
  shell_.open({"settings", "dock", "vault"});
  shell_.fail_eval("settings", "page gone");
  ui_.theme_pref.store(2);
  ui_.system_light.store(true);
  broadcast_prefs(app_);
  shell_.run_posted();
  // The failing settings page is still listed, and vault behind it gets its script all the same.
  EXPECT_EQ(shell_.order(), (Strings{"dock", "settings", "vault"}));
  EXPECT_EQ(shell_.evals("vault"), (Strings{broadcast_script("light")}));
}

TEST_F(Broadcast, NothingWhenTheLoopHasEnded) {
  shell_.open({"dock"});
  shell_.end_loop();
  broadcast_prefs(app_);
  shell_.run_posted();
  EXPECT_TRUE(shell_.order().empty());
}

}  // namespace
}  // namespace tavix::prefs

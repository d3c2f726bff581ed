/*
 * Checks how page scripts reach windows, using a FakeShell that records window calls and evaluated
 * scripts. The functions that take a shell pointer post their work, so a test calls run_posted()
 * before it looks for results; push_page_hook_now evaluates at once and returns a Status. Rig
 * opens and shows the windows a test names, collects log lines, and merges the shell's call list
 * with each window's scripts into one ordered history.
 */
#include "platform/page_hooks.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "platform/fake_shell.h"

namespace tavix::platform {
namespace {

struct Rig {
  FakeShell shell;
  std::vector<std::string> lines;
  explicit Rig(std::initializer_list<const char*> windows) {
    for (const char* w : windows) {
      WindowOptions o;
      o.label = w;
      EXPECT_TRUE(shell.create_window(o).ok());
      EXPECT_TRUE(shell.show(w).ok());
    }
    // Set last, so lines logged while the windows are created stay out of lines. The lambda holds
    // this, so a Rig must stay where it was built.
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  // Runs before the members are destroyed, so the sink cannot write into a vector that is gone.
  ~Rig() { set_log_sink(nullptr); }
  // The evaluations, in order, as "label: script".
  std::vector<std::string> evals() {
    // calls() gives the order across windows, evals(label) the scripts of one window, so the
    // second "eval clipboard" is matched with clipboard's script at index 1. The walk starts over
    // on each call while seen_ keeps its counts, so read a non-empty history once per Rig; at()
    // throws past the end.
    std::vector<std::string> out;
    for (const std::string& c : shell.calls())
      if (c.starts_with("eval ")) {
        std::string label = c.substr(5);
        out.push_back(label + ": " + shell.evals(label).at(seen_[label]++));
      }
    return out;
  }

 private:
  std::map<std::string, size_t> seen_;
};

TEST(HookPush, EachRouteReachesItsWindowsInOrderAndSkipsMissingOnes) {
  struct Case {
    HookPush push;
    std::initializer_list<const char*> windows;
    std::vector<std::string> expected;
  };
  // The expected order does not follow creation: NowPlaying reaches dock before media although
  // media was opened first, and Language reaches search before settings although settings was
  // opened first.
  const Case cases[] = {
      {HookPush::NowPlaying, {"media", "dock"}, {"dock: window.__now && window.__now({})", "media: window.__now && window.__now({})"}},
      {HookPush::NowPlaying, {"media"}, {"media: window.__now && window.__now({})"}},
      {HookPush::NowPlaying, {"dock"}, {"dock: window.__now && window.__now({})"}},
      {HookPush::Phones, {"settings", "dock"}, {"dock: window.__phones && window.__phones({})", "settings: window.__phones && window.__phones({})"}},
      {HookPush::UpdateState, {"settings"}, {"settings: window.__update && window.__update({})"}},
      {HookPush::HotkeyCaptured, {"settings", "dock"}, {"settings: window.__hotkeyCaptured && window.__hotkeyCaptured({})"}},
      {HookPush::HotkeyStatus, {"settings"}, {"settings: window.__hotkey && window.__hotkey({})"}},
      {HookPush::Market, {"settings"}, {"settings: window.__market && window.__market({})"}},
      {HookPush::RunStates, {"dock", "settings"}, {"dock: window.__states && window.__states({})"}},
      {HookPush::RunStates, {}, {}},
      {HookPush::ClipRows, {"clipboard", "dock"}, {"clipboard: window.__clip && window.__clip({})"}},
      {HookPush::DownloadRows, {"downloads", "dock"}, {"downloads: window.__dl && window.__dl({})"}},
      {HookPush::SettingsView, {"settings", "dock"}, {"settings: window.__showView && window.__showView({})"}},
      {HookPush::NotebookPicture, {"notebook", "dock"}, {"notebook: window.__nbPastePicture && window.__nbPastePicture({})"}},
      // Every window of the program, a whole script as it stands.
      {HookPush::Language, {"dock", "settings", "search"}, {"dock: {}", "search: {}", "settings: {}"}},
      // A named window's route needs its window: never every window instead.
      {HookPush::PageShown, {"dock", "clipboard"}, {}},
  };
  for (const Case& c : cases) {
    Rig rig(c.windows);
    push_page_hook(&rig.shell, c.push, "{}");
    // A push only queues its work, so nothing may be evaluated until run_posted() plays the main
    // thread.
    EXPECT_TRUE(rig.evals().empty()) << "evaluated before the main thread ran";
    rig.shell.run_posted();
    EXPECT_EQ(rig.evals(), c.expected) << hook_route(c.push).text;
    EXPECT_TRUE(rig.lines.empty());
  }
}

TEST(HookPush, PayloadArrivesUnchangedAndAFailedEvaluationSpoilsNothing) {
  Rig rig({"dock", "media"});
  // dump() escapes the quotes, the newline and the backslash but leaves </script> and U+2028 as
  // they are, so both must pass through the push unaltered.
  nlohmann::json state = {{"title", "say \"hi\"\nand 'bye'\\"}, {"artist", "</script>\u2028"}, {"playing", true}};
  std::string payload = state.dump();
  // NowPlaying evaluates in dock before media, so media's script shows that the failure did not
  // end the push.
  rig.shell.fail_eval("dock", "page gone");
  push_page_hook(&rig.shell, HookPush::NowPlaying, payload);
  rig.shell.run_posted();
  EXPECT_EQ(rig.shell.evals("media"), std::vector<std::string>{"window.__now && window.__now(" + payload + ")"});
  // What the page receives parses back to what was sent.
  const std::string script = rig.shell.evals("media").front();
  // A view into script, which has to outlive it. Dropping the call's opening text and the last
  // character, the closing parenthesis, leaves the JSON alone.
  std::string_view arg(script);
  arg.remove_prefix(std::string_view("window.__now && window.__now(").size());
  arg.remove_suffix(1);
  EXPECT_EQ(nlohmann::json::parse(arg), state);
}

// The flag becomes the word true or false inside the call. Two pushes give two scripts, and the
// open downloads window gets none.
TEST(HookPush, DownloadBadgeIsABareLiteral) {
  Rig rig({"dock", "downloads"});
  push_download_badge(&rig.shell, true);
  push_download_badge(&rig.shell, false);
  rig.shell.run_posted();
  EXPECT_EQ(rig.evals(), (std::vector<std::string>{"dock: window.__dlBadge && window.__dlBadge(true)",
                                                   "dock: window.__dlBadge && window.__dlBadge(false)"}));
}

TEST(HookPush, ScriptsReachTheirOneWindowAndNothingAfterTheLoopEnds) {
  Rig rig({"dock", "search", "vault"});
  // One push gives one script with two guarded calls, so it is a single entry in the history
  // below.
  push_dock_refresh(&rig.shell);
  eval_in_window(&rig.shell, ScriptWindow::Search, "window.__applyAppIconUpdate && window.__applyAppIconUpdate({})");
  eval_in_window(&rig.shell, ScriptWindow::Vault, "window.__vaultLocked && window.__vaultLocked()");
  eval_in_window(&rig.shell, ScriptWindow::Dock, "window.__syncForce && window.__syncForce('pull')");
  rig.shell.run_posted();
  EXPECT_EQ(rig.evals(),
            (std::vector<std::string>{
                "dock: window.__dockRefresh && window.__dockRefresh();window.__syncLocalChange && "
                "window.__syncLocalChange()",
                "search: window.__applyAppIconUpdate && window.__applyAppIconUpdate({})",
                "vault: window.__vaultLocked && window.__vaultLocked()",
                "dock: window.__syncForce && window.__syncForce('pull')"}));
  // With the loop ended a push leaves nothing queued, so run_posted() finds 0 tasks.
  rig.shell.end_loop();
  push_page_hook(&rig.shell, HookPush::RunStates, "{}");
  push_dock_refresh(&rig.shell);
  EXPECT_EQ(rig.shell.run_posted(), 0u);
  push_page_hook(nullptr, HookPush::RunStates, "{}");
}

// On the main thread a push is evaluated at once, between the caller's own
// window calls: a panel hears __onShow after its show and __onHide before
// its hide.
TEST(HookPushNow, RunsAtOnceInOrderWithTheCallersWindowCalls) {
  Rig rig({"clipboard", "editor", "settings", "dock"});
  // Rig's own show of clipboard is already in the call list; starting from this index keeps it out
  // of the comparison.
  const size_t before = rig.shell.calls().size();
  ASSERT_TRUE(rig.shell.show("clipboard").ok());
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::PageShown, NamedWindow{"clipboard"}).ok());
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::PageHidden, NamedWindow{"clipboard"}).ok());
  ASSERT_TRUE(rig.shell.hide("clipboard").ok());
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::PageReload, NamedWindow{"editor"}).ok());
  // The payload goes in as it stands, so a string must bring its own JSON quotes. CopyText below
  // goes further: its payload is the whole script.
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::SettingsView, R"("sync")").ok());
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::CopyText, NamedWindow{"dock"}, "copy('x')").ok());
  EXPECT_EQ(rig.shell.run_posted(), 0u) << "nothing was left for the loop";
  std::vector<std::string> order;
  const std::vector<std::string> calls = rig.shell.calls();
  for (size_t i = before; i < calls.size(); ++i)
    if (calls[i].ends_with(" clipboard")) order.push_back(calls[i]);
  EXPECT_EQ(order, (std::vector<std::string>{"show clipboard", "eval clipboard", "eval clipboard",
                                             "hide clipboard"}));
  EXPECT_EQ(rig.evals(), (std::vector<std::string>{"clipboard: window.__onShow && window.__onShow()",
                                                   "clipboard: window.__onHide && window.__onHide()",
                                                   "editor: window.location.reload()",
                                                   "settings: window.__showView && window.__showView(\"sync\")",
                                                   "dock: copy('x')"}));
}

TEST(HookPushNow, TheNamedWindowsErrorComesBackAndTheWrongFormRunsNothing) {
  Rig rig({"dock"});
  rig.shell.fail_eval("dock", "page gone");
  // A NamedWindow asks for one particular window, so its evaluation error comes back word for
  // word, and a window that does not exist is an error too.
  Status st = push_page_hook_now(rig.shell, HookPush::TestScript, NamedWindow{"dock"}, "1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "page gone");
  EXPECT_FALSE(push_page_hook_now(rig.shell, HookPush::TestScript, NamedWindow{"nowhere"}, "1").ok());
  // The form must fit the route: PageShown fails without a window, and RunStates fails with one
  // even though dock exists.
  EXPECT_FALSE(push_page_hook_now(rig.shell, HookPush::PageShown).ok());
  EXPECT_FALSE(push_page_hook_now(rig.shell, HookPush::RunStates, NamedWindow{"dock"}, "{}").ok());
  // The windows of a route: a missing one is skipped, a failed one ignored.
  EXPECT_TRUE(push_page_hook_now(rig.shell, HookPush::NowPlaying, "{}").ok());
  // The fake leaves failed evaluations out of its eval entries, so the two that hit dock's set
  // error do not show here.
  EXPECT_TRUE(rig.evals().empty());
}

TEST(BlankPopup, HiddenWhileTheDownloadRunsThenClosed) {
  Rig rig({"site-7", "site-8"});
  // The third argument says whether the popup ever showed a document, the last whether the
  // download is over: false hides the window, true closes it.
  dismiss_blank_popup(&rig.shell, "site-7", false, "https://example.com/a.zip", false);
  EXPECT_TRUE(rig.shell.is_visible("site-7"));  // only on the main thread
  rig.shell.run_posted();
  EXPECT_TRUE(rig.shell.has_window("site-7"));
  EXPECT_FALSE(rig.shell.is_visible("site-7"));
  dismiss_blank_popup(&rig.shell, "site-7", false, "https://example.com/a.zip", true);
  rig.shell.run_posted();
  EXPECT_FALSE(rig.shell.has_window("site-7"));
  EXPECT_EQ(rig.lines, (std::vector<std::string>{
                           "[popup] hid window for https://example.com/a.zip (never showed a document)",
                           "[popup] closed window for https://example.com/a.zip (never showed a document)"}));

  // Gone already: nothing happens to it, the line is still written.
  dismiss_blank_popup(&rig.shell, "site-7", false, "u", true);
  // The task is posted even for a missing window, and running it writes the third line.
  EXPECT_EQ(rig.shell.run_posted(), 1u);
  EXPECT_EQ(rig.lines.size(), 3u);

  // A popup that showed a document is the user's window: untouched, no line.
  size_t calls = rig.shell.calls().size();
  // A true third argument ends the call before anything is posted, hence 0 tasks and an unchanged
  // call count.
  dismiss_blank_popup(&rig.shell, "site-8", true, "u", true);
  EXPECT_EQ(rig.shell.run_posted(), 0u);
  EXPECT_EQ(rig.shell.calls().size(), calls);
  EXPECT_TRUE(rig.shell.is_visible("site-8"));
  EXPECT_EQ(rig.lines.size(), 3u);
}

}  // namespace
}  // namespace tavix::platform

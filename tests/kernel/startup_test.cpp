// The setup hook, the order of the feature starts and the delayed prebuild.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_program.h"
#include "core/log.h"
#include "core/ui_state.h"
#include "support/fake_clock.h"
#include "platform/fake_shell.h"

namespace tavix::kernel {
namespace {

using tavix::testing::FakeClock;

// Everything the setup hook does, in the order it happens.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Appending and notifying happen under one lock, so a thread blocked in wait_until cannot miss
  // the line that completes its count.
  void add(std::string s) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(s));
    cv.notify_all();
  }
  // Hands back a copy made under the lock, so a test can compare it while another thread is still
  // adding lines.
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return lines;
  }
  // Returns at once if n lines are already there, and false if ten seconds pass first. It waits
  // for at least n, so callers that need an exact count compare the lines afterwards.
  bool wait_until(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return lines.size() >= n; });
  }
};

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so it must
// outlive whatever logs in the test; the tests declare it before the program, which is then
// destroyed first.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
    });
  }
  // Clears the sink instead of putting back an earlier one, so two captures must not overlap in
  // one test.
  ~LogCapture() { set_log_sink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The window the default appbar step looks for: with quiet_services, setup fails unless the shell
// already holds a window made from these options.
platform::WindowOptions dock_window() {
  platform::WindowOptions o;
  o.label = "dock";
  o.page = "index.html";
  return o;
}

// Defaults for everything but the language flag.
SetupServices quiet_services() {
  SetupServices s;
  s.set_english = [](bool) {};
  return s;
}

// Replaces each step with one that writes to the journal, so a successful setup leaves exactly
// five lines: load_prefs, english, init_theme_state, reconcile_placement and "register_appbar left
// 1". Later tests count on that five. The journal is held by reference and must outlive the
// program.
SetupServices recording_services(Journal& j) {
  SetupServices s;
  s.load_lang = [&j](const AppHandle&) {
    j.add("load_prefs");
    return std::string("system");
  };
  // Writes no line of its own. Its effect shows in the next step: "system" with 0x0409 chooses
  // English, so set_english records "english".
  s.user_ui_language = [] { return uint16_t{0x0409}; };
  s.set_english = [&j](bool en) { j.add(en ? "english" : "chinese"); };
  s.init_theme_state.join([&j](const AppHandle&) { j.add("init_theme_state"); });
  s.reconcile_placement = [&j](const AppHandle&) {
    j.add("reconcile_placement");
    return DockPlacement{"left", 1};
  };
  // Writes down the placement it is given, so "left 1" in the journal shows that the result of
  // reconcile_placement reached this step.
  s.register_appbar = [&j](const AppHandle&, const DockPlacement& p) -> Status {
    j.add("register_appbar " + p.edge + " " + std::to_string(p.monitor));
    return {};
  };
  return s;
}

// One recording start for each name in kFeatureStartOrder, all succeeding. The name is captured by
// value because the loop variable is gone by the time a start runs; the journal is captured by
// reference.
FeatureStarts all_starts(Journal& j) {
  FeatureStarts f;
  for (std::string_view name : kFeatureStartOrder)
    f.add(name, [&j, name](const AppHandle&) -> Status {
      j.add(std::string(name));
      return {};
    });
  return f;
}

// The program's folder outlives every program of the test program.
const tavix::testing::TempDir& scratch() {
  // Made at the first call and removed when the process that made it exits normally, which is why
  // the death tests call scratch() before their child starts.
  static tavix::testing::TempDir dir;
  return dir;
}

// Builds a program with only the given services and starts installed. The delayed prebuild is off
// unless asked for, so in most tests no prebuild lines can mix with the journal.
std::unique_ptr<tavix::app::Program> make_app(platform::FakeShell& shell, SetupServices s, FeatureStarts f,
                                     Clock* clock = nullptr, bool prebuild = false) {
  tavix::app::ProgramOptions o;
  // The lambda owns both objects, and since it is not mutable its captures are const: the
  // assignments copy, and the originals stay whole if it is called again.
  o.install = [s = std::move(s), f = std::move(f)](Wiring& w) {
    w.setup = s;
    w.starts = f;
  };
  o.clock = clock;
  o.delayed_prebuild = prebuild;
  
  return tavix::testing::rows_program(shell, scratch(), std::move(o));
}

TEST(StartupTest, SetupRunsStepsAndTheTwentyOneStartsInOrder) {
  Journal j;
  platform::FakeShell shell;
  auto app = make_app(shell, recording_services(j), all_starts(j));
  ASSERT_TRUE(app->setup().ok());
  std::vector<std::string> want = {"load_prefs", "english", "init_theme_state", "reconcile_placement",
                                   "register_appbar left 1"};
  EXPECT_EQ(j.get(), want) << "no feature starts before the dock page has loaded";
  app->dock_page_loaded();
  shell.run_posted();
  // Spelled out by hand instead of read from kFeatureStartOrder, so a changed, added or dropped
  // name there fails this test. The other tests compare with the constant itself and would follow
  // such a change.
  const char* starts[] = {"start_fullscreen_watch",   "start_hotkey_thread",       "start_clipboard_listener",
                          "start_vault_autolock",     "start_edge_scroll",         "start_phone_volume_thread",
                          "start_edge_hotkey",        "start_long_press",          "start_uia_sampler",
                          "start_ctx_menu",           "start_select_threads",      "load_downloads_once",
                          "migrate_window_states",    "sync_autostart",            "update_state",
                          "push_update_status",       "spawn_startup_update_check", "init_item_runs",
                          "agent_server_start",       "phone_server_start",        "sync"};
  for (const char* s : starts) want.push_back(s);
  EXPECT_EQ(j.get(), want);
}

TEST(StartupTest, StartsRunInFixedOrderWhateverTheyWereAddedIn) {
  Journal j;
  FeatureStarts f;
  // Added with "sync" first, yet expected last: the order comes from kFeatureStartOrder, not from
  // the calls to add. Three names are enough, so a start nobody added is simply passed over.
  for (std::string_view name : {"sync", "start_hotkey_thread", "init_item_runs"})
    f.add(name, [&j, name](const AppHandle&) -> Status {
      j.add(std::string(name));
      return {};
    });
  platform::FakeShell shell;
  (void)shell.create_window(dock_window());
  auto app = make_app(shell, quiet_services(), std::move(f));
  ASSERT_TRUE(app->setup().ok());
  app->dock_page_loaded();
  shell.run_posted();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"start_hotkey_thread", "init_item_runs", "sync"}));
}

TEST(StartupTest, FailingAppbarStopsBeforeAnyFeature) {
  Journal j;
  auto s = recording_services(j);
  // Takes the place of the recording step, so the journal ends at reconcile_placement with four
  // lines instead of five.
  s.register_appbar = [](const AppHandle&, const DockPlacement&) -> Status { return err("ABM_NEW failed"); };
  platform::FakeShell shell;
  FakeClock clock;
  auto app = make_app(shell, std::move(s), all_starts(j), &clock, /*prebuild=*/true);
  Status st = app->setup();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "ABM_NEW failed");
  app->dock_page_loaded();  // the page loads all the same
  shell.run_posted();
  EXPECT_EQ(j.get(), (std::vector<std::string>{"load_prefs", "english", "init_theme_state", "reconcile_placement"}));
  EXPECT_TRUE(clock.sleeps().empty()) << "no prebuild thread after a failed setup";
}

TEST(StartupTest, DefaultAppbarNeedsTheDockWindow) {
  Journal j;
  platform::FakeShell shell;
  auto app = make_app(shell, quiet_services(), all_starts(j));
  Status st = app->setup();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "dock window not created from config");
  app->dock_page_loaded();
  shell.run_posted();
  EXPECT_TRUE(j.get().empty());

  // The same shell now has the dock window, so a second program gets past the step that stopped
  // the first. quiet_services writes nothing to the journal, so the 21 lines counted below are the
  // feature starts alone.
  ASSERT_TRUE(shell.create_window(dock_window()).ok());
  auto app2 = make_app(shell, quiet_services(), all_starts(j));
  EXPECT_TRUE(app2->setup().ok());
  app2->dock_page_loaded();
  shell.run_posted();
  EXPECT_EQ(j.get().size(), 21u);
}

TEST(StartupDeathTest, SetupFailureEndsWithCode101AndTheText) {
  // The program's folder is made here, in this process: the child ends
  // without running destructors, so a folder it made would stay behind.
  scratch();
  // The block runs in a child process, which has to exit with 101. The pattern is anchored at both
  // ends, so the child's error output must be this one line and nothing else.
  EXPECT_EXIT(
      {
        platform::FakeShell shell;
        Journal j;
        auto s = recording_services(j);
        s.register_appbar = [](const AppHandle&, const DockPlacement&) -> Status { return err("ABM_NEW failed"); };
        auto app = make_app(shell, std::move(s), all_starts(j));
        tavix::app::setup_or_exit(*app);
      },
      ::testing::ExitedWithCode(101),
      "^Failed to setup app: error encountered during setup hook: ABM_NEW failed\n$");
  // The text itself has no newline; the one in the pattern above is added when it is printed.
  EXPECT_EQ(setup_failure_text("x"), "Failed to setup app: error encountered during setup hook: x");
}

TEST(StartupDeathTest, ExceptionOutOfTheSetupHookEndsWithCode101AndItsMessage) {
  scratch();  // made in this process, as above
  // Setup succeeds here and setup_or_exit returns. The exception comes later, from a start run by
  // run_posted, and still ends the process with the same code and wording as a failed setup.
  EXPECT_EXIT(
      {
        platform::FakeShell shell;
        Journal j;
        FeatureStarts f;
        f.add("sync_autostart", [](const AppHandle&) -> Status { throw std::runtime_error("no registry"); });
        auto app = make_app(shell, recording_services(j), std::move(f));
        tavix::app::setup_or_exit(*app);
        app->dock_page_loaded();
        shell.run_posted();
      },
      ::testing::ExitedWithCode(101), "^Failed to setup app: error encountered during setup hook: no registry\n$");
}

TEST(StartupTest, OneFailingStartLeavesLaterOnesStarted) {
  Journal j;
  LogCapture log;
  FeatureStarts f;
  for (std::string_view name : kFeatureStartOrder)
    f.add(name, [&j, name](const AppHandle&) -> Status {
      // Recorded before the failures below are returned, so failing starts count among the 21 as
      // well.
      j.add(std::string(name));
      if (name == "agent_server_start") return err("[agent] 无法监听本机端口：address in use");
      if (name == "start_hotkey_thread") return err("[hotkey] worker not started: no threads");
      return {};
    });
  platform::FakeShell shell;
  auto app = make_app(shell, recording_services(j), std::move(f));
  ASSERT_TRUE(app->setup().ok());
  app->dock_page_loaded();
  shell.run_posted();
  auto lines = j.get();
  EXPECT_EQ(lines.back(), "sync");
  EXPECT_EQ(lines.size(), 5u + 21u);
  // The lines follow the start order, not the order of the checks above: start_hotkey_thread is
  // second and agent_server_start nineteenth. Each error is logged word for word, with no prefix
  // added.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[hotkey] worker not started: no threads",
                                                   "[agent] 无法监听本机端口：address in use"}));
}

// The features start on whichever comes last, the setup hook's success or the
// end of the dock page's first load, and only once: a reload of the page (its
// process ended) starts nothing again.
TEST(StartupTest, TheStartsWaitForTheSetupHookAndTheDockPageOnce) {
  const std::vector<std::string> setup = {"load_prefs", "english", "init_theme_state", "reconcile_placement",
                                          "register_appbar left 1"};
  const std::vector<std::string> starts(kFeatureStartOrder.begin(), kFeatureStartOrder.end());
  std::vector<std::string> setup_then_starts = setup;
  setup_then_starts.insert(setup_then_starts.end(), starts.begin(), starts.end());
  {
    SCOPED_TRACE("setup, then the page");
    Journal j;
    platform::FakeShell shell;
    auto app = make_app(shell, recording_services(j), all_starts(j));
    ASSERT_TRUE(app->setup().ok());
    EXPECT_EQ(j.get(), setup);
    app->dock_page_loaded();
    EXPECT_EQ(j.get(), setup) << "the load's own event ends before the starts";
    shell.run_posted();
    // A second load, with its posted work run too, must leave the journal at the same 26 lines.
    app->dock_page_loaded();
    shell.run_posted();
    EXPECT_EQ(j.get(), setup_then_starts);
  }
  {
    SCOPED_TRACE("the page, then setup");
    Journal j;
    platform::FakeShell shell;
    auto app = make_app(shell, recording_services(j), all_starts(j));
    app->dock_page_loaded();
    shell.run_posted();
    EXPECT_TRUE(j.get().empty());
    ASSERT_TRUE(app->setup().ok());
    // No run_posted is needed this way round: with the page already loaded, the starts have run by
    // the time setup() returns.
    EXPECT_EQ(j.get(), setup_then_starts);
  }
}

TEST(StartupTest, LanguageChoice) {
  struct Case {
    const char* lang;
    uint16_t ui;
    bool english;
  };
  // Only the exact lowercase "zh" and "en" decide by themselves. Anything else, such as "", "ZH"
  // or "english", follows the system's language like "system" does: "EN" with 0x0804 is not
  // English, "ZH" with 0x0409 is. 0x0804, 0x0404 and 0x0c04 share the low ten bits 0x004 and all
  // give Chinese.
  const Case cases[] = {
      {"zh", 0x0409, false},     {"en", 0x0804, true},      {"system", 0x0804, false}, {"system", 0x0404, false},
      {"system", 0x0c04, false}, {"system", 0x0409, true},  {"", 0x0804, false},       {"ZH", 0x0409, true},
      {"english", 0x0804, false}, {"system", 0x0411, true}, {"EN", 0x0804, false},
  };
  for (const auto& c : cases) EXPECT_EQ(english_for(c.lang, c.ui), c.english) << c.lang << " " << c.ui;
}

// Each module builds the windows it owns; the first that owns a label
// answers for it, and a label nobody owns builds nothing.
TEST(StartupTest, WindowBuildersAnswerForTheLabelsTheyOwn) {
  WindowBuilders b;
  std::vector<std::string> asked;
  // nullopt means the label is not this builder's, so the next one is asked. A Status, even a
  // failed one, claims the label and ends the search.
  b.join([&](const AppHandle&, std::string_view label) -> std::optional<Status> {
    asked.push_back("menu " + std::string(label));
    if (label == "dockmenu") return Status(err("menu failed"));
    return std::nullopt;
  });
  b.join([&](const AppHandle&, std::string_view label) -> std::optional<Status> {
    asked.push_back("panels " + std::string(label));
    if (label == "search" || label == "dockmenu") return Status{};
    return std::nullopt;
  });
  Status menu = b.build(AppHandle{}, "dockmenu");
  ASSERT_FALSE(menu.ok());
  EXPECT_EQ(menu.error(), "menu failed");  // the first owner's answer, failure included
  EXPECT_TRUE(b.build(AppHandle{}, "search").ok());
  EXPECT_TRUE(b.build(AppHandle{}, "nobody").ok());
  // "panels dockmenu" is absent although that builder would have accepted the label: the menu
  // builder's failure was already the answer.
  EXPECT_EQ(asked, (std::vector<std::string>{"menu dockmenu", "menu search", "panels search", "menu nobody",
                                             "panels nobody"}));
}

TEST(StartupTest, PrebuildWaitsThenBuildsPanelsInOrder) {
  Journal j;
  LogCapture log;
  FakeClock clock;
  auto s = recording_services(j);
  // Atomic because the builder runs on the prebuild's thread while the test reads the count from
  // its own.
  std::atomic<int> in_program_language{0};
  s.prebuild_panel.join([&](const AppHandle& h, std::string_view label) -> std::optional<Status> {
    if (h.ui && current_ui() == h.ui) ++in_program_language;  // a window's title speaks the program's language
    // Added after the count above is raised, so once the test has seen all twelve lines, all seven
    // counts are in as well. The time is the fake clock's, in milliseconds.
    j.add("build " + std::string(label) + " at " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count()));
    if (label == "notebook") return Status(err("no notes root"));
    return Status{};
  });
  platform::FakeShell shell;
  auto app = make_app(shell, std::move(s), FeatureStarts{}, &clock, /*prebuild=*/true);
  ASSERT_TRUE(app->setup().ok());
  // Five setup lines and seven windows. The prebuild runs on its own thread, so setup() can return
  // before any window is built; it did not need the dock page to load either.
  ASSERT_TRUE(j.wait_until(5 + 7));
  auto lines = j.get();
  std::vector<std::string> built(lines.begin() + 5, lines.end());
  EXPECT_EQ(built, (std::vector<std::string>{"build search at 1500", "build clipboard at 1500",
                                             "build filesearch at 1500", "build notebook at 1500",
                                             "build vault at 1500", "build media at 1500", "build dockmenu at 1500"}));
  // One wait of 1.5 seconds before the first window and none between windows, which is why every
  // line above says 1500. The wait is on the fake clock.
  ASSERT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(clock.sleeps()[0], std::chrono::nanoseconds(1'500'000'000));
  // The failure is logged before the next window is built.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[notebook] prebuild failed: no notes root"}));
  // Seven, with notebook included: its build is counted before it fails.
  EXPECT_EQ(in_program_language.load(), 7);
}

}  // namespace
}  // namespace tavix::kernel

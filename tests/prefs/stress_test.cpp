// No lost preferences: writers on several threads changing different keys at
// once, and a writer killed in the middle of its writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "prefs/support.h"
#include "prefs/writers.h"

namespace tavix::prefs {
namespace {
using tavix::prefs::testing::cfg;

using testing::PrefsTest;
using PrefsStress = PrefsTest;

TEST_F(PrefsStress, ConcurrentWritersLoseNoField) {
  constexpr int kRounds = 40;
  ApplySteps steps = builtin_apply_steps();  // built-in steps only; nothing is registered
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  auto spawn = [&](std::function<void(int)> write_round) {
    threads.emplace_back([&go, write_round] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) write_round(i);
    });
  };
  // Numbers through update_prefs, each thread its own key; the last round's value must survive.
  spawn([](int i) { ASSERT_TRUE(update_prefs(cfg(), [i](AppPrefs& p) { p.iconSize = 24 + i % 30; }).ok()); });
  spawn([](int i) { ASSERT_TRUE(update_prefs(cfg(), [i](AppPrefs& p) { p.dockTransparency = i; }).ok()); });
  spawn([](int i) { ASSERT_TRUE(update_prefs(cfg(), [i](AppPrefs& p) { p.vaultClipClear = 100 + i; }).ok()); });
  spawn([](int i) { ASSERT_TRUE(update_prefs(cfg(), [i](AppPrefs& p) { p.ctxHoldMs = 1000 + i; }).ok()); });
  // The one-field writers, each on its own key.
  spawn([&](int i) { ASSERT_TRUE(set_file_match_path_pref(app_, i % 2 == 0, steps).ok()); });
  spawn([&](int i) { ASSERT_TRUE(write_file_preview(app_, i % 2 == 1, steps).ok()); });
  spawn([&](int i) { ASSERT_TRUE(write_edge_hotkey(app_, Side::Left, i % 2 ? "Ctrl+F1" : "Alt+F2", steps).ok()); });
  spawn([&](int i) { ASSERT_TRUE(write_panel_pinned(app_, "vault", i % 2 == 1, steps).ok()); });
  go = true;
  for (auto& t : threads) t.join();

  const int last = kRounds - 1;
  AppPrefs p = load_prefs(cfg());
  EXPECT_EQ(read_stored_prefs(cfg()).state, StoredPrefs::State::Ok);
  EXPECT_EQ(p.iconSize, 24u + last % 30);
  EXPECT_EQ(p.dockTransparency, static_cast<uint32_t>(last));
  EXPECT_EQ(p.vaultClipClear, 100u + last);
  EXPECT_EQ(p.ctxHoldMs, 1000u + last);
  EXPECT_EQ(p.fileMatchPath, last % 2 == 0);
  EXPECT_EQ(p.filePreview, last % 2 == 1);
  EXPECT_EQ(p.edgeHotkeyLeft, last % 2 ? "Ctrl+F1" : "Alt+F2");
  EXPECT_EQ(p.pinnedPanels, last % 2 ? "vault" : "");
  shell_.run_posted();
}

// A child writes in a loop and is killed at random moments; whatever it left
// behind must read as a whole record.
TEST_F(PrefsStress, KilledWriterNeverLeavesAnUnreadableFile) {
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& p) { p.mediaRoots = {{"Pics", "/srv/pics"}}; }).ok());
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (uint32_t i = 0;; ++i) {
        (void)update_prefs(cfg(), [i](AppPrefs& p) {
          p.iconSize = 24 + i % 32;
          p.syncKey = std::string(i % 4000, 'k');  // files of different sizes
          p.panelPos = "search:" + std::to_string(i % 100 + 1) + ",1";
        });
      }
    }
    ::usleep(2000 + (round * 7919) % 20000);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    StoredPrefs s = read_stored_prefs(cfg());
    ASSERT_EQ(s.state, StoredPrefs::State::Ok) << "round " << round << ": " << s.reason;
    EXPECT_EQ(s.prefs.mediaRoots.size(), 1u);
  }
}

// A second instance on the same folder: two processes count one key up by
// read-modify-writes; none of the increments may be lost.
TEST_F(PrefsStress, TwoProcessesLoseNoIncrement) {
  constexpr int kRounds = 100;
  ASSERT_TRUE(update_prefs(cfg(), [](AppPrefs& p) { p.ctxHoldMs = 0; }).ok());
  auto count_up = [] {
    for (int i = 0; i < kRounds; ++i)
      if (!update_prefs(cfg(), [](AppPrefs& p) { ++p.ctxHoldMs; }).ok()) return false;
    return true;
  };
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(count_up() ? 0 : 1);
  EXPECT_TRUE(count_up());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(load_prefs(cfg()).ctxHoldMs, 2u * kRounds);
}

}  // namespace
}  // namespace tavix::prefs

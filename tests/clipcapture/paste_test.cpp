// The paste loop against a fake window and the remembered target.
#include <gtest/gtest.h>

#include "clipcapture/paste.h"
#include "platform/fake_paste_input.h"
#include "support/fake_clock.h"

namespace tavix::clipcapture {
namespace {

// The loop waits 25 ms between tries: in front at the third try means two waits, 50 ms, and giving
// up after 13 tries means twelve, 300 ms. For the fake, a front_after of 0 means never.
TEST(Paste, BringsTheWindowForwardWithinTheDeadline) {
  struct Case {
    const char* name;
    bool exists;
    int front_after;
    bool typed;
    int activations;
    std::chrono::milliseconds slept;
  } cases[] = {
      {"in front at the third try", true, 3, true, 3, std::chrono::milliseconds(50)},
      {"never comes forward", true, 0, false, 13, std::chrono::milliseconds(300)},
      {"closed before the paste", false, 1, false, 0, std::chrono::milliseconds(0)},
  };
  for (auto& c : cases) {
    platform::FakePasteInput input;
    auto rec = input.record();
    if (c.exists) rec->existing = {42};
    rec->front_after = c.front_after;
    testing::FakeClock clock;
    auto s = input.open();
    EXPECT_EQ(paste_into_previous_window(*s, 42, clock), c.typed) << c.name;
    // Nothing is typed unless the window came forward, or the keys would go to some other window.
    EXPECT_EQ(rec->ctrl_v, c.typed ? 1 : 0) << c.name;
    EXPECT_EQ(rec->activations, c.activations) << c.name;
    EXPECT_EQ(clock.elapsed(), c.slept) << c.name;
  }
}

TEST(Paste, TargetIsForgottenForOwnWindowsAndNone) {
  PasteTarget t;
  auto own = [](std::uint64_t id) { return id == 7; };
  t.remember(99, own);
  EXPECT_EQ(t.get(), 99u);
  // An own window or none replaces the earlier target with 0 instead of leaving 99 in place, so a
  // later paste cannot type into an outdated window.
  t.remember(7, own);
  EXPECT_EQ(t.get(), 0u);
  t.remember(99, own);
  t.remember(std::nullopt, own);
  EXPECT_EQ(t.get(), 0u);
}

}  // namespace
}  // namespace tavix::clipcapture

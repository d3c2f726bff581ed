// The undo history: newest first, at most 50 entries, taken and put back.
#include <gtest/gtest.h>

#include "history/history.h"

namespace tavix {
namespace {

// The items stay default-made, since the tests look only at how many of them a push was given.
std::vector<Item> list_of(size_t n) { return std::vector<Item>(n); }

TEST(HistoryTest, KeepsTheNewestFiftyNewestFirst) {
  uint64_t clock = 100;
  History h([&] { return clock++; });
  // Push i is stamped 100 + i, so e50 carries 150 and 50 items; the 51st push drops e0, which
  // leaves e1 as the last row.
  for (size_t i = 0; i < 51; ++i) h.push("e" + std::to_string(i), i % 2 ? Actor::Agent : Actor::User, list_of(i));
  auto rows = h.rows();
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0], (HistoryRow{150, "e50", "user", 50}));
  EXPECT_EQ(rows[1], (HistoryRow{149, "e49", "agent", 49}));
  EXPECT_EQ(rows.back().label, "e1");
  EXPECT_EQ(write_compact(rows[0]), R"({"at":150,"label":"e50","actor":"user","count":50})");
}

TEST(HistoryTest, TakeAndClear) {
  History h([] { return 7; });
  EXPECT_FALSE(h.take_newest());
  h.push("a", Actor::User, list_of(1));
  h.push("b", Actor::User, list_of(2));
  // Taking returns the newest entry and also removes it, so only "a" is left for the checks below.
  auto e = h.take_newest();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->label, "b");
  EXPECT_EQ(e->items.size(), 2u);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.rows()[0].label, "a");
  h.clear();
  EXPECT_EQ(h.size(), 0u);
}

}  // namespace
}  // namespace tavix

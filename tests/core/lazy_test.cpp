// One-time cells: one build under concurrent first use, set-once semantics.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/lazy.h"
#include "platform/test_gate.h"

namespace tavix {
namespace {

TEST(LazyTest, ConcurrentFirstUseBuildsOnce) {
  std::atomic<int> builds{0};
  Lazy<std::vector<int>> table([&] {
    ++builds;
    // Keeps the first build running long enough for the other threads to arrive during it; an
    // instant build could hide a second one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::vector<int>{1, 2, 3};
  });
  EXPECT_FALSE(table.built());
  // Holds the threads back until the single count_down, so that their first uses fall close
  // together.
  tavix::testing::Gate go(1);
  std::vector<const std::vector<int>*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      go.wait();
      // Each thread writes only its own slot, and the slots are read after the joins, so the
      // vector needs no lock. Equal addresses show that all got the same object.
      seen[i] = &table.get();
    });
  go.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->size(), 3u);
  EXPECT_TRUE(table.built());
}

TEST(OnceCellTest, FirstValueStays) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(OnceCellTest, ReadersSeeEmptyOrTheWholeValue) {
  OnceCell<std::vector<int>> cell;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    // The loop ends only once a value is seen.
    while (!done.load()) {
      if (const auto* v = cell.get()) {
        EXPECT_EQ(v->size(), 1000u);
        done = true;
      }
    }
  });
  cell.set(std::vector<int>(1000, 7));
  reader.join();
}

}  // namespace
}  // namespace tavix

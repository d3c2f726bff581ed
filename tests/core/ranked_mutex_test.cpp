// The lock order: taking locks by rising rank works, a falling or equal rank
// aborts naming both locks, release order is free, and each thread keeps its
// own record.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/ranked_mutex.h"

namespace tavix {
namespace {

#define SKIP_WITHOUT_CHECKS() \
  if (!kThreadChecks) GTEST_SKIP() << "thread checks are off in this build"

TEST(RankedMutexTest, RisingRanksWorkAndReleaseClearsTheRecord) {
  RankedMutex loaded{LockRank::AppItemsLoaded}, file{LockRank::ItemsFile}, items{LockRank::AppItems},
      history{LockRank::History};
  for (int round = 0; round < 2; ++round) {
    std::lock_guard a(loaded);
    std::unique_lock b(file);
    std::lock_guard c(items);
    std::lock_guard d(history);
  }
  // After every lock went, any single lock is fine again, the lowest included.
  std::lock_guard a(history);
  SUCCEED();
}

TEST(RankedMutexTest, ReleaseInAnyOrderKeepsTheHighestHeld) {
  RankedMutex low{LockRank::SyncApply}, mid{LockRank::AppItems}, high{LockRank::PrefsFile},
      top{LockRank::LogSink};
  low.lock();
  high.lock();
  low.unlock();  // out of order: `high` is still held
  top.lock();    // above `high`: fine
  top.unlock();
  high.unlock();
  mid.lock();  // nothing held: fine
  mid.unlock();
}

TEST(RankedMutexTest, EachThreadHasItsOwnRecord) {
  RankedMutex low{LockRank::AppItemsLoaded}, high{LockRank::History};
  std::lock_guard h(high);
  // Another thread holding nothing may take a lower rank than this one holds.
  std::thread([&] { std::lock_guard l(low); }).join();
}

TEST(RankedMutexTest, WorksWithConditionVariableAny) {
  RankedMutex outer{LockRank::SyncApply}, inner{LockRank::SyncMetaFile}, above{LockRank::LogSink};
  std::condition_variable_any cv;
  bool ready = false;
  std::lock_guard o(outer);
  std::thread setter([&] {
    std::lock_guard l(inner);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock l(inner);
    cv.wait(l, [&] { return ready; });
    std::lock_guard a(above);  // the wait left `inner` recorded as held, below `above`
  }
  setter.join();
}

TEST(RankedMutexDeathTest, BrokenOrdersAbortNamingBothLocks) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex loaded{LockRank::AppItemsLoaded}, file{LockRank::ItemsFile}, items{LockRank::AppItems},
      prefs{LockRank::PrefsFile};
  EXPECT_DEATH(
      {
        std::lock_guard f(file);
        std::lock_guard l(loaded);
      },
      "lock order broken: taking \"items loaded\" \\(rank 2\\) while holding \"items file\" \\(rank 3\\)");
  // The highest held lock is named, not the last one taken.
  EXPECT_DEATH(
      {
        std::lock_guard i(items);
        std::lock_guard p(prefs);
        items.unlock();
        std::lock_guard f(file);
      },
      "taking \"items file\" .* while holding \"prefs file\"");
}

TEST(RankedMutexDeathTest, TakingAHeldLockAgainAborts) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex items{LockRank::AppItems}, history{LockRank::History};
  EXPECT_DEATH(
      {
        std::lock_guard i(items);
        std::lock_guard h(history);
        std::lock_guard again(items);
      },
      "lock order broken: taking again \"items\"");
}

TEST(RankedMutexDeathTest, ReleasingALockNotHeldAborts) {
  SKIP_WITHOUT_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RankedMutex items{LockRank::AppItems};
  EXPECT_DEATH(items.unlock(), "releasing \"items\" .*which this thread does not hold");
}

}  // namespace
}  // namespace tavix

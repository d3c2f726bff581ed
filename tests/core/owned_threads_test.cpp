// Owned one-job threads: join waits for every job, finished threads are let
// go by the next start, the limit refuses without running the job, a bounded
// wait leaves a busy job owned, and a job that ends the set's last owner
// does not wait for itself.
#include "core/owned_threads.h"
#include "core/ui_state.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace tavix {
namespace {

using namespace std::chrono_literals;

// A job that runs until opened.
struct Gate {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  void open() { p.set_value(); }
};

TEST(OwnedThreads, JoinWaitsForEveryJob) {
  OwnedThreads set;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(set.start([&done] {
      std::this_thread::sleep_for(20ms);
      ++done;
    }).ok());
  set.join();
  EXPECT_EQ(done.load(), 4);
  EXPECT_EQ(set.running(), 0u);
  // The set is usable after a join.
  ASSERT_TRUE(set.start([&done] { ++done; }).ok());
  set.join();
  EXPECT_EQ(done.load(), 5);
}

// A job answers in the language of the program that started it (tr() reads
// the thread's program), not in a default one.
TEST(OwnedThreads, AJobSeesTheStartersProgram) {
  UiState mine;
  UiScope scope(&mine);
  OwnedThreads set;
  const UiState* seen = nullptr;
  ASSERT_TRUE(set.start([&seen] { seen = current_ui(); }).ok());
  set.join();
  EXPECT_EQ(seen, &mine);
}

TEST(OwnedThreads, LimitRefusesAndDestroysTheJobUnrun) {
  OwnedThreads set(1);
  Gate gate;
  ASSERT_TRUE(set.start([f = gate.f] { f.wait(); }).ok());
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> seen = token;
  bool ran = false;
  Status st = set.start([token = std::move(token), &ran] { ran = true; });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "too many threads");
  EXPECT_TRUE(seen.expired()) << "the refused job is destroyed at once";
  gate.open();
  set.join();
  EXPECT_FALSE(ran);
  // A finished job no longer counts against the limit.
  EXPECT_TRUE(set.start([] {}).ok());
}

TEST(OwnedThreads, BoundedWaitLeavesABusyJobOwned) {
  OwnedThreads set;
  Gate gate;
  ASSERT_TRUE(set.start([f = gate.f] { f.wait(); }).ok());
  EXPECT_FALSE(set.wait_for(30ms));
  EXPECT_EQ(set.running(), 1u);
  gate.open();
  EXPECT_TRUE(set.wait_for(5s));
  EXPECT_EQ(set.running(), 0u);
}

// A server's handler may hold the last share of the state that owns the
// set: its end destroys the set on the job's own thread.
TEST(OwnedThreads, AJobThatDropsTheLastOwnerEndsTheSet) {
  std::promise<void> gone;
  struct Sentinel {
    std::promise<void>* gone;
    ~Sentinel() { gone->set_value(); }
  };
  struct State {
    explicit State(std::promise<void>* p) : sentinel{p} {}
    Sentinel sentinel;  // destroyed after the set
    OwnedThreads jobs;
  };
  auto state = std::make_shared<State>(&gone);
  Gate gate;
  std::atomic<bool> other_done{false};
  ASSERT_TRUE(state->jobs.start([&other_done] {
    std::this_thread::sleep_for(20ms);
    other_done = true;
  }).ok());
  ASSERT_TRUE(state->jobs.start([state, f = gate.f] { f.wait(); }).ok());
  state.reset();
  gate.open();
  ASSERT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(other_done.load()) << "the set joined its other job before it went";
}

}  // namespace
}  // namespace tavix

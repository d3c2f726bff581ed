// The task runtime: named threads, bounded pools, workers not held by
// blocking jobs, dropped tasks on shutdown.
#include <pthread.h>

#include <atomic>
#include <future>
#include "platform/test_gate.h"
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace tavix::platform {
namespace {

TaskRuntime::Options opts(size_t workers, size_t blocking_max) {
  TaskRuntime::Options o;
  o.workers = workers;
  o.blocking_max = blocking_max;
  return o;
}

TEST(ThreadNameTest, KernelGetsFifteenBytesLogLinesGetAll) {
  std::string kernel, full;
  auto t = spawn_named_thread("dock-select-worker", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    kernel = buf;
    full = current_thread_name();
  });
  ASSERT_TRUE(t.ok());
  t.value().join();
  EXPECT_EQ(kernel, "dock-select-wor");
  EXPECT_EQ(full, "dock-select-worker");
}

TEST(RuntimeTest, WorkerIsNotHeldWhileWaitingOnABlockingJob) {
  TaskRuntime rt(opts(1, 2));
  std::promise<void> second_ran;
  std::promise<int> result;
  tavix::testing::Gate release(1);
  rt.spawn([&] {
    rt.run_blocking<int>(
        [&] {
          release.wait();  // blocks until a later worker task has run
          return 7;
        },
        [&](int v) { result.set_value(v); });
  });
  // With one worker, this runs only if the first task did not keep it.
  rt.spawn([&] {
    second_ran.set_value();
    release.count_down();
  });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  second_ran.get_future().get();
}

TEST(RuntimeTest, BlockingPoolIsBounded) {
  TaskRuntime rt(opts(1, 3));
  tavix::testing::Gate release(1);
  std::atomic<int> done{0};
  for (int i = 0; i < 10; ++i)
    rt.spawn_blocking([&] {
      release.wait();
      ++done;
    });
  EXPECT_LE(rt.blocking_threads(), 3u);
  release.count_down();
  for (int i = 0; i < 10000 && done.load() < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done.load(), 10);
  EXPECT_LE(rt.blocking_threads(), 3u);
}

TEST(RuntimeTest, ThreadsCarryTheirNames) {
  TaskRuntime rt(opts(2, 1));
  std::promise<std::string> w, b;
  rt.spawn([&] { w.set_value(current_thread_name()); });
  rt.spawn_blocking([&] { b.set_value(current_thread_name()); });
  EXPECT_EQ(w.get_future().get().rfind("dock-async-worker-", 0), 0u);
  EXPECT_EQ(b.get_future().get(), "dock-blocking-0");
}

TEST(RuntimeTest, QueuedTasksAreDroppedUnrunOnShutdown) {
  int dropped = 0;
  std::atomic<int> ran{0};
  tavix::testing::Gate started(1), release(1);
  auto rt = std::make_unique<TaskRuntime>(opts(1, 1));
  rt->spawn([&] {
    started.count_down();
    release.wait();
  });
  started.wait();
  for (int i = 0; i < 5; ++i) {
    // The worker is let go only once shutdown has started dropping the queue.
    std::shared_ptr<int> token(new int(0), [&](int* p) {
      if (++dropped == 1) release.count_down();
      delete p;
    });
    rt->spawn([token, &ran] { ++ran; });
  }
  rt.reset();
  EXPECT_EQ(dropped, 5);
  EXPECT_EQ(ran.load(), 0);
}

TEST(RuntimeTest, SpawnAfterStopIsRefused) {
  auto rt = std::make_unique<TaskRuntime>(opts(1, 1));
  TaskRuntime* raw = rt.get();
  std::promise<bool> refused;
  // A blocking job that outlives the worker pool tries to queue a continuation.
  tavix::testing::Gate in_job(1), go(1);
  raw->spawn_blocking([&] {
    in_job.count_down();
    go.wait();
    refused.set_value(!raw->spawn([] {}));
  });
  in_job.wait();
  std::thread stopper([&] { rt.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  go.count_down();
  stopper.join();
  EXPECT_TRUE(refused.get_future().get());
}

}  // namespace
}  // namespace tavix::platform

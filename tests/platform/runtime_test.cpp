// The task runtime: named threads, bounded pools, workers not held by
// blocking jobs, dropped tasks on shutdown, timers, replies on the main
// thread, and the submitting program's interface state carried into each.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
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

// Waits (generously) until pred holds; false when it never did.
template <typename Pred>
bool eventually(std::mutex& mu, std::condition_variable& cv, Pred pred) {
  std::unique_lock lk(mu);
  return cv.wait_for(lk, std::chrono::seconds(10), pred);
}

size_t thread_count() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(RuntimeTimerTest, FireOnTheWorkersInDeadlineOrder) {
  TaskRuntime rt(opts(1, 1));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> fired;
  std::vector<std::string> threads;
  // Set first but due last; the others are set in rising order, so their
  // deadlines rise whatever the time between the calls; equal delays keep
  // the order they were set in.
  std::pair<int, std::string> timers[] = {{500, "500"}, {0, "0"}, {10, "10"}, {20, "20a"}, {20, "20b"}};
  for (const auto& [ms, label] : timers) {
    rt.after(std::chrono::milliseconds(ms), [&, label = label] {
      std::lock_guard lk(mu);
      fired.push_back(label);
      threads.push_back(current_thread_name());
      cv.notify_all();
    });
  }
  ASSERT_TRUE(eventually(mu, cv, [&] { return fired.size() == 5; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"0", "10", "20a", "20b", "500"}));
  for (const auto& name : threads) EXPECT_EQ(name, "dock-async-worker-0");
}

TEST(RuntimeTimerTest, ManyTimersShareOneThreadAndPendingOnesAreDroppedAtShutdown) {
  auto rt = std::make_unique<TaskRuntime>(opts(1, 1));
  auto token = std::make_shared<int>(0);
  std::atomic<int> ran{0};
  size_t before = thread_count();
  for (int i = 0; i < 50; ++i) rt->after(std::chrono::hours(1), [token, &ran] { ++ran; });
  EXPECT_LE(thread_count(), before + 1);
  EXPECT_EQ(token.use_count(), 51);
  rt.reset();
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(ran.load(), 0);
}

TEST(RuntimeTimerTest, CancelKeepsADueTimerFromRunning) {
  TaskRuntime rt(opts(1, 1));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> fired;
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard lk(mu);
      fired.push_back(what);
      cv.notify_all();
    };
  };
  TimerHandle first = rt.after(std::chrono::milliseconds(250), record("first"));
  bool stopped = first.cancel();
  EXPECT_FALSE(first.cancel());  // decided once
  TimerHandle later = rt.after(std::chrono::milliseconds(300), record("later"));
  // The later timer firing means the first was due and passed over (or, on
  // a machine too slow to cancel within its delay, ran: then cancel said so).
  ASSERT_TRUE(eventually(mu, cv, [&] { return !fired.empty() && fired.back() == "later"; }));
  EXPECT_EQ(fired, (stopped ? std::vector<std::string>{"later"} : std::vector<std::string>{"first", "later"}));
  EXPECT_FALSE(later.cancel());
  EXPECT_FALSE(TimerHandle{}.cancel());
}

// What the runtime posts to the main thread, queued for the test to run on
// its own thread when it plays the main thread.
struct MainQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lk(mu);
      queue.push_back(std::move(fn));
      cv.notify_all();
    };
  }
  bool wait_for_post() {
    return eventually(mu, cv, [&] { return !queue.empty(); });
  }
  void run_front() {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu);
      fn = std::move(queue.front());
      queue.pop_front();
    }
    fn();
  }
};

TEST(RuntimeMainReplyTest, JobOnTheBlockingPoolReplyThroughTheMainPoster) {
  MainQueue main;
  TaskRuntime::Options o = opts(1, 1);
  o.post_main = main.poster();
  TaskRuntime rt(std::move(o));
  std::string job_thread, reply_thread;
  int got = 0;
  ASSERT_TRUE(rt.run_blocking_then_main<int>(
      [&] {
        job_thread = current_thread_name();
        return 41;
      },
      [&](int v) {
        got = v + 1;
        reply_thread = current_thread_name();
      }));
  ASSERT_TRUE(main.wait_for_post());
  EXPECT_EQ(got, 0);  // not before the main thread runs it
  main.run_front();  // this thread plays the main thread
  EXPECT_EQ(got, 42);
  EXPECT_EQ(job_thread, "dock-blocking-0");
  EXPECT_EQ(reply_thread, current_thread_name());

  TaskRuntime no_main(opts(1, 1));
  EXPECT_FALSE(no_main.run_blocking_then_main<int>([] { return 1; }, [](int) {}));
}

// Two programs share one worker and one blocking thread: each piece of work
// runs with the state of the thread that queued it, never with the one the
// pool thread happened to run before.
TEST(RuntimeUiTest, WorkRunsWithTheSubmittersProgram) {
  UiState a, b, timed_out;
  TaskRuntime rt(opts(1, 1));
  auto seen_by = [&](auto submit) {
    auto got = std::make_shared<std::promise<const UiState*>>();
    auto fut = got->get_future();
    submit([got] { got->set_value(current_ui()); });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the work did not run";
      return static_cast<const UiState*>(&timed_out);
    }
    return fut.get();
  };
  auto task = [&](std::function<void()> fn) { EXPECT_TRUE(rt.spawn(std::move(fn))); };
  auto job = [&](std::function<void()> fn) { EXPECT_TRUE(rt.spawn_blocking(std::move(fn))); };
  auto timer = [&](std::function<void()> fn) { EXPECT_TRUE(static_cast<bool>(rt.after(std::chrono::milliseconds(1), std::move(fn)))); };
  // A blocking job whose continuation comes back to the workers.
  auto chained = [&](std::function<void()> fn) {
    EXPECT_TRUE(rt.run_blocking<int>([] { return 1; }, [fn = std::move(fn)](int) { fn(); }));
  };
  for (auto submit : {std::function<void(std::function<void()>)>(task), std::function<void(std::function<void()>)>(job),
                      std::function<void(std::function<void()>)>(timer),
                      std::function<void(std::function<void()>)>(chained)}) {
    {
      UiScope scope(&a);
      EXPECT_EQ(seen_by(submit), &a);
    }
    {
      UiScope scope(&b);
      EXPECT_EQ(seen_by(submit), &b);
    }
    EXPECT_EQ(seen_by(submit), nullptr);  // queued by a thread that works for no program
  }
}

TEST(RuntimeUiTest, NamedThreadsAndTheMainReplyKeepTheStartersProgram) {
  UiState a;
  UiScope scope(&a);
  const UiState* in_thread = nullptr;
  auto t = spawn_named_thread("ui-carrier", [&] { in_thread = current_ui(); });
  ASSERT_TRUE(t.ok());
  t.value().join();
  EXPECT_EQ(in_thread, &a);

  MainQueue main;
  TaskRuntime::Options o = opts(1, 1);
  o.post_main = main.poster();
  TaskRuntime rt(std::move(o));
  const UiState* in_reply = nullptr;
  ASSERT_TRUE(rt.run_blocking_then_main<int>([] { return 1; }, [&](int) { in_reply = current_ui(); }));
  ASSERT_TRUE(main.wait_for_post());
  UiState other;
  UiScope main_thread_now(&other);  // the main thread serves another program meanwhile
  main.run_front();
  EXPECT_EQ(in_reply, &a);
  EXPECT_EQ(current_ui(), &other);  // and gets its own back
}

}  // namespace
}  // namespace tavix::platform

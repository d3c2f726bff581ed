#include "platform/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace tavix::platform {

namespace {
thread_local std::string t_thread_name;

// The states of a timer: handed to the workers or cancelled decides once.
constexpr int kTimerPending = 0;
constexpr int kTimerFired = 1;
constexpr int kTimerCancelled = 2;
}  // namespace

bool TimerHandle::cancel() {
  if (!state_) return false;
  int expected = kTimerPending;
  return state_->compare_exchange_strong(expected, kTimerCancelled);
}

void set_current_thread_name(std::string name) {
  // The kernel keeps 15 bytes plus the terminator; longer names are cut there.
  std::string kernel = name.substr(0, 15);
  pthread_setname_np(pthread_self(), kernel.c_str());
  t_thread_name = std::move(name);
}

const std::string& current_thread_name() { return t_thread_name; }

Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body), ui = current_ui()]() mutable {
      set_current_thread_name(std::move(name));
      set_current_ui(ui);
      body();
    });
  } catch (const std::system_error& e) {
    return err(e.what());
  }
}

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options opts) {
  size_t n = opts.workers;
  if (n == 0) n = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  workers_.max = n;
  workers_.name = std::move(opts.worker_name);
  blocking_.max = std::max<size_t>(1, opts.blocking_max);
  blocking_.name = std::move(opts.blocking_name);
  timers_.name = std::move(opts.timer_name);
  post_main_ = std::move(opts.post_main);
  for (size_t i = 0; i < n; ++i) {
    auto t = spawn_named_thread(workers_.name + "-" + std::to_string(i), [this] { run_loop(workers_); });
    if (t.ok()) workers_.threads.push_back(std::move(t).value());
  }
}

TaskRuntime::~TaskRuntime() {
  // Timers first: a due timer hands its function to the workers.
  stop_timers();
  stop_pool(workers_);
  stop_pool(blocking_);
  // Blocking jobs may queue continuations on the workers while stopping;
  // those are refused (spawn returns false) and destroyed with the job.
}

void TaskRuntime::stop_pool(Pool& pool) {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(pool.mu);
    pool.stopping = true;
    dropped.swap(pool.queue);
  }
  pool.cv.notify_all();
  // Destroy the dropped tasks outside the lock: their destructors may answer
  // replies, which may spawn again (and be refused).
  dropped.clear();
  {
    std::lock_guard lk(pool.mu);
    threads.swap(pool.threads);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

bool TaskRuntime::spawn(std::function<void()> task) { return push(workers_, Task{std::move(task), current_ui()}, false); }

bool TaskRuntime::spawn_blocking(std::function<void()> job) {
  return push(blocking_, Task{std::move(job), current_ui()}, true);
}

size_t TaskRuntime::blocking_threads() const {
  std::lock_guard lk(blocking_.mu);
  return blocking_.threads.size();
}

bool TaskRuntime::push(Pool& pool, Task task, bool grow) {
  {
    std::unique_lock lk(pool.mu);
    if (pool.stopping) {
      lk.unlock();
      return false;  // task destroyed here, outside the lock
    }
    pool.queue.push_back(std::move(task));
    if (grow && pool.idle < pool.queue.size() && pool.threads.size() < pool.max) {
      auto t = spawn_named_thread(pool.name + "-" + std::to_string(pool.threads.size()),
                                  [this, &pool] { run_loop(pool); });
      // A refused thread leaves the job queued for the threads that exist;
      // with none at all it waits until one can be started by a later job.
      if (t.ok()) pool.threads.push_back(std::move(t).value());
    }
  }
  pool.cv.notify_one();
  return true;
}

void TaskRuntime::run_loop(Pool& pool) {
  for (;;) {
    Task task;
    {
      std::unique_lock lk(pool.mu);
      ++pool.idle;
      pool.cv.wait(lk, [&] { return pool.stopping || !pool.queue.empty(); });
      --pool.idle;
      if (pool.stopping) return;
      task = std::move(pool.queue.front());
      pool.queue.pop_front();
    }
    set_current_ui(task.ui);
    task.fn();
    task = Task{};  // what the function owns goes while its state is still set
    set_current_ui(nullptr);
  }
}


TimerHandle TaskRuntime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto due = std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
  auto state = std::make_shared<std::atomic<int>>(kTimerPending);
  {
    std::unique_lock lk(timers_.mu);
    if (timers_.stopping) {
      lk.unlock();
      return {};  // fn destroyed here, outside the lock
    }
    if (!timers_.thread.joinable()) {
      auto t = spawn_named_thread(timers_.name, [this] { timer_loop(); });
      if (!t.ok()) {
        lk.unlock();
        return {};
      }
      timers_.thread = std::move(t).value();
    }
    timers_.queue.emplace(due, Timer{state, Task{std::move(fn), current_ui()}});
  }
  timers_.cv.notify_one();
  return TimerHandle(std::move(state));
}

void TaskRuntime::timer_loop() {
  std::unique_lock lk(timers_.mu);
  while (!timers_.stopping) {
    if (timers_.queue.empty()) {
      timers_.cv.wait(lk);
      continue;
    }
    auto first = timers_.queue.begin();
    // A copy: the wait lets go of the lock, and the queue (this node
    // with it) may be emptied before the wait looks at the time again.
    const auto due = first->first;
    if (std::chrono::steady_clock::now() < due) {
      timers_.cv.wait_until(lk, due);
      continue;
    }
    Timer t = std::move(first->second);
    timers_.queue.erase(first);
    lk.unlock();
    int expected = kTimerPending;
    if (t.state->compare_exchange_strong(expected, kTimerFired)) push(workers_, std::move(t.task), false);
    t = Timer{};  // a cancelled timer's function goes here, outside the lock
    lk.lock();
  }
}

void TaskRuntime::stop_timers() {
  std::multimap<std::chrono::steady_clock::time_point, Timer> dropped;
  std::thread thread;
  {
    std::lock_guard lk(timers_.mu);
    timers_.stopping = true;
    dropped.swap(timers_.queue);
    thread = std::move(timers_.thread);
  }
  timers_.cv.notify_all();
  dropped.clear();
  if (thread.joinable()) thread.join();
}

}  // namespace tavix::platform

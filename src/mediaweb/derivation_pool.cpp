#include "mediaweb/derivation_pool.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>

#include "core/log.h"

namespace tavix::mediaweb {

DerivationPool::~DerivationPool() { stop(); }

void DerivationPool::stop() {
  std::lock_guard g(mu_);
  if (stopping_) return;
  stopping_ = true;
  for (auto& j : queue_) finish_locked(*j, Verdict::kUnchecked);
  queue_.clear();
  counts_.waiting = 0;
  queued_.notify_all();
}

DerivationPool::Counts DerivationPool::counts() const {
  std::lock_guard g(mu_);
  return counts_;
}

void DerivationPool::finish_locked(Job& j, Verdict v) {
  OPENSSL_cleanse(j.c.password.data(), j.c.password.size());
  j.verdict = v;
  j.done = true;
  j.ended.notify_one();
}

DerivationPool::Verdict DerivationPool::check(Check c, std::chrono::steady_clock::time_point deadline) {
  auto job = std::make_shared<Job>();
  job->c = std::move(c);
  std::unique_lock lk(mu_);
  if (stopping_) {
    finish_locked(*job, Verdict::kUnchecked);
    return Verdict::kUnchecked;
  }
  job->order = ++order_;
  queue_.push_back(job);
  counts_.waiting = queue_.size();
  counts_.most_waiting = std::max(counts_.most_waiting, counts_.waiting);
  // A worker for every waiting job that no idle worker will take, up to the
  // pool's size.
  if (counts_.workers < kMaxDerivations && queue_.size() > static_cast<std::size_t>(idle_)) {
    ++counts_.workers;
    lk.unlock();
    Status started = threads_.start([this] { work(); });
    lk.lock();
    if (!started.ok()) {
      --counts_.workers;
      log_line("medialib", "无法启动登录校验线程：" + started.error());
      if (counts_.workers == 0 && !job->done) {  // nothing will ever take it
        std::erase(queue_, job);
        counts_.waiting = queue_.size();
        finish_locked(*job, Verdict::kUnchecked);
      }
    }
  }
  queued_.notify_one();
  if (!job->ended.wait_until(lk, deadline, [&] { return job->done; })) {
    // Given up: a job still waiting leaves the queue; one being derived
    // finishes on its worker, which drops it.
    std::erase(queue_, job);
    counts_.waiting = queue_.size();
    return Verdict::kUnchecked;
  }
  return job->verdict;
}

std::shared_ptr<DerivationPool::Job> DerivationPool::take_locked() {
  auto best = std::min_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
    return a->c.rank != b->c.rank ? a->c.rank < b->c.rank : a->order < b->order;
  });
  std::shared_ptr<Job> j = std::move(*best);
  queue_.erase(best);
  counts_.waiting = queue_.size();
  return j;
}

void DerivationPool::work() {
  ::pthread_setname_np(::pthread_self(), "dock-login");
  DeriveArea area;  // outlives the lock below: unmapped after the worker's last report
  bool area_counted = false;
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    const bool has_work = queued_.wait_for(lk, kIdleWorkerEnd, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !has_work) break;
    std::shared_ptr<Job> job = take_locked();
    ++counts_.running;
    counts_.most_running = std::max(counts_.most_running, counts_.running);
    lk.unlock();

    Verdict v = Verdict::kUnchecked;
    bool derived = false;
    if (!job->c.still_wanted || job->c.still_wanted()) {
      derived = true;
      v = verify_media_password(job->c.record, job->c.password, &area) ? Verdict::kMatch : Verdict::kNoMatch;
    }

    lk.lock();
    --counts_.running;
    if (derived) ++counts_.derived;
    if (!area_counted && area.bytes() > 0) {
      area_counted = true;
      ++counts_.areas;
      counts_.most_areas = std::max(counts_.most_areas, counts_.areas);
    }
    finish_locked(*job, v);
  }
  // Leaving under the same lock that saw no work, so a check queued from now
  // on sees this worker gone and starts another.
  --counts_.workers;
  if (area_counted) --counts_.areas;
}

}  // namespace tavix::mediaweb

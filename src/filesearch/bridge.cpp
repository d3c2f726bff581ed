#include "filesearch/bridge.h"

#include <condition_variable>
#include <deque>
#include <vector>

#include "filesearch/query.h"
#include "i18n/i18n.h"
#include "text/utf8.h"

namespace tavix::filesearch {
namespace {

// Seconds between 1601-01-01 and 1970-01-01, the engine's date origin and ours.
constexpr std::int64_t kEpochGap = 11644473600LL;
// How often a waiter looks at the clock while nothing arrives: the clock
// may be one that moves without waking anyone.
constexpr std::chrono::milliseconds kWaitSlice{50};

// One asker's answer. The thread fills it, or a newer job of the same
// requester closes it empty; an asker that gave up leaves it behind.
struct ReplySlot {
  enum class State { Waiting, Answered, Superseded, Gone };
  std::mutex mu;
  std::condition_variable cv;
  State state = State::Waiting;
  Result<FileSearchResult> answer = FileSearchResult{};

  void finish(State s, Result<FileSearchResult> a = FileSearchResult{}) {
    {
      std::lock_guard lk(mu);
      if (state != State::Waiting) return;
      state = s;
      answer = std::move(a);
    }
    cv.notify_all();
  }
};

struct Job {
  std::string query;
  std::uint32_t limit = kDefaultLimit;
  bool match_path = false;
  Requester requester = Requester::Panel;
  bool english = false;
  std::shared_ptr<ReplySlot> reply;
};

std::string text_of(const std::optional<std::string>& s) { return s ? text::utf8_lossy(*s) : std::string(); }

}  // namespace

struct SearchBridge::Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closed = false;  // the thread ended or was told to
};

namespace {

// The newest job of each requester, in first-appearance order; the jobs
// replaced come back in `dropped`.
std::vector<Job> coalesce(std::deque<Job> taken, std::vector<Job>& dropped) {
  std::vector<Job> batch;
  for (auto& j : taken) {
    bool replaced = false;
    for (auto& b : batch) {
      if (b.requester != j.requester) continue;
      dropped.push_back(std::move(b));
      b = std::move(j);
      replaced = true;
      break;
    }
    if (!replaced) batch.push_back(std::move(j));
  }
  return batch;
}

void search_thread(const platform::StopToken& token, const std::shared_ptr<SearchBridge::Queue>& q,
                   const EngineFactory& factory) {
  token.set_quit_action([q] {
    {
      std::lock_guard lk(q->mu);
      q->closed = true;
    }
    q->cv.notify_all();
  });
  std::unique_ptr<SearchEngine> engine = factory ? factory() : nullptr;
  for (;;) {
    std::deque<Job> taken;
    {
      std::unique_lock lk(q->mu);
      q->cv.wait(lk, [&] { return q->closed || !q->jobs.empty(); });
      if (q->closed) break;
      taken.swap(q->jobs);
    }
    std::vector<Job> dropped;
    std::vector<Job> batch = coalesce(std::move(taken), dropped);
    for (auto& d : dropped) d.reply->finish(ReplySlot::State::Superseded);
    for (auto& job : batch) {
      LANG_OVERRIDE = job.english ? LangOverride::English : LangOverride::Chinese;
      Result<FileSearchResult> answer = engine ? engine_query(*engine, job.query, job.limit, job.match_path)
                                               : Result<FileSearchResult>(err(tr("Everything 未运行")));
      // An asker that stopped waiting is not told; the answer goes nowhere.
      job.reply->finish(ReplySlot::State::Answered, std::move(answer));
    }
  }
  std::deque<Job> left;
  {
    std::lock_guard lk(q->mu);
    left.swap(q->jobs);
  }
  for (auto& j : left) j.reply->finish(ReplySlot::State::Gone);
  if (engine) engine->clean_up();
}

}  // namespace

Result<FileSearchResult> engine_query(SearchEngine& engine, const std::string& query, std::uint32_t limit,
                                      bool match_path) {
  engine.set_search(query);
  engine.set_max(limit);
  engine.set_request_flags(kRequestFlags);
  engine.set_sort(kSortPathAscending);
  engine.set_match_path(match_path);
  if (!engine.query(true)) {
    std::uint32_t e = engine.last_error();
    if (e == kErrorNotRunning) return err(tr("Everything 未运行"));
    return err(tr_fmt("Everything 查询失败（错误 {e}）", {{"e", std::to_string(e)}}));
  }
  std::uint32_t count = engine.num_results();
  if (count > limit) count = limit;
  std::uint32_t total = engine.tot_results();
  FileSearchResult out;
  out.total = total;
  out.truncated = count < total;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name = text_of(engine.result_file_name(i));
    std::string dir = text_of(engine.result_path(i));
    bool folder = engine.is_folder_result(i);
    std::int64_t size = 0;
    engine.result_size(i, size);
    std::uint64_t date = 0;
    engine.result_date_modified(i, date);
    if (name.empty()) continue;  // counted in total, never shown
    FileHit h;
    // A row in the root has the folder "/": no second separator.
    h.path = dir.empty() ? name : dir + (dir.back() == '/' ? "" : "/") + name;
    h.ext = ext_of_name(name);
    if (folder) {
      h.kind = "other";
      h.isDir = true;
    } else {
      h.kind = file_kind_of_ext(h.ext);
      h.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
    h.modified = date > 0 ? static_cast<std::int64_t>(date / 10000000ULL) - kEpochGap : 0;
    h.name = std::move(name);
    h.dir = std::move(dir);
    out.hits.push_back(std::move(h));
  }
  return out;
}

SearchBridge::SearchBridge(EngineFactory factory, Clock& clock)
    : factory_(std::move(factory)), clock_(clock), queue_(std::make_shared<Queue>()) {}

SearchBridge::~SearchBridge() { stop(); }

bool SearchBridge::started() const {
  std::lock_guard lk(start_mu_);
  return started_;
}

void SearchBridge::stop() {
  stopped_ = true;
  {
    std::lock_guard lk(queue_->mu);
    queue_->closed = true;
  }
  queue_->cv.notify_all();
  {
    // A first submission on another thread may be starting it right now.
    std::lock_guard lk(start_mu_);
    thread_.stop_and_join(platform::LoopThread::kDestroyWait);
  }
  // Whatever the thread did not take (or all, when it never ran).
  std::deque<Job> left;
  {
    std::lock_guard lk(queue_->mu);
    left.swap(queue_->jobs);
  }
  for (auto& j : left) j.reply->finish(ReplySlot::State::Gone);
}

Result<FileSearchResult> SearchBridge::submit(std::string query, std::uint32_t limit, bool match_path, Requester who) {
  const auto submitted = clock_.now();
  bool start_failed = false;
  {
    std::lock_guard lk(start_mu_);
    if (!started_ && !stopped_) {
      started_ = true;
      auto q = queue_;
      auto factory = factory_;
      start_failed =
          !thread_.start("file-search", [q, factory](const platform::StopToken& t) { search_thread(t, q, factory); }).ok();
    }
  }
  if (start_failed) {
    // No thread will ever take a job: this one and every later one is refused.
    std::lock_guard lk(queue_->mu);
    queue_->closed = true;
  }
  auto slot = std::make_shared<ReplySlot>();
  {
    std::lock_guard lk(queue_->mu);
    if (queue_->closed) return err(tr("文件搜索线程已退出"));
    queue_->jobs.push_back(Job{std::move(query), limit, match_path, who, effective_english(), slot});
  }
  queue_->cv.notify_all();

  const auto deadline = submitted + kSearchWait;
  std::unique_lock lk(slot->mu);
  while (slot->state == ReplySlot::State::Waiting) {
    auto now = clock_.now();
    if (now >= deadline) return err(tr("Everything 查询超时"));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    slot->cv.wait_for(lk, left < kWaitSlice ? left : kWaitSlice);
  }
  switch (slot->state) {
    case ReplySlot::State::Answered:
      return std::move(slot->answer);
    case ReplySlot::State::Superseded:
      return err(tr("已被更新的输入取代"));
    default:
      return err(tr("文件搜索线程已退出"));
  }
}

}  // namespace tavix::filesearch

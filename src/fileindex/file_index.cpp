#include "fileindex/file_index.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include "core/fileio.h"
#include "core/log.h"
#include "fileindex/roots.h"
#include "fileindex/table_file.h"
#include "fileindex/walk.h"
#include "fileindex/watches.h"

namespace tavix::fileindex {
namespace {

// How often the thread looks at its clock while nothing happens: the clock
// may be one that moves without waking anyone.
constexpr int kPollSliceMs = 200;
constexpr std::chrono::milliseconds kStopWait{3000};

// The idle I/O class for this thread alone: the walk yields the disk to
// everything else.
void idle_io_priority() {
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

}  // namespace

struct FileIndex::Core {
  enum class State { Idle, Starting, Loading, Scanning, Ready };

  FileIndexOptions opts;
  Clock* clock;
  int wake_fd = -1;

  // The table and its state: read by queries, replaced or changed by the
  // index thread.
  mutable std::mutex mu;
  std::condition_variable cv;
  State state = State::Idle;
  std::unique_ptr<Table> table;

  // The watches, owned by the index thread; the lock lets tests look.
  mutable std::mutex watch_mu;
  std::unique_ptr<Watches> watches;

  // The index thread waiting for the table: a query steps aside for it, so
  // a change is not held up behind a run of queries (the mutex is not fair).
  std::atomic<int> writers_waiting{0};
  std::atomic<bool> overflow_injected{false};
  std::atomic<std::size_t> walks{0}, relists{0}, last_relist{0};

  // Index thread only.
  std::set<std::string> unwatched;  // folders past the budget
  bool overflowed = false;
  bool dirty = false;  // changed since the last save

  explicit Core(FileIndexOptions o) : opts(std::move(o)), clock(opts.clock ? opts.clock : &real_clock()) {
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Core() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  std::unique_lock<std::mutex> write_lock() {
    ++writers_waiting;
    std::unique_lock lk(mu);
    --writers_waiting;
    return lk;
  }

  void set_state(State s) {
    {
      std::lock_guard lk(mu);
      state = s;
    }
    cv.notify_all();
  }

  void poke() const {
    if (wake_fd < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // A folder met by a walk: watched while the budget lasts, else re-listed.
  void entering(const std::string& folder, std::set<std::string>& past_budget) {
    std::lock_guard lk(watch_mu);
    if (!watches || !watches->add(folder)) past_budget.insert(folder);
  }

  bool watched(const std::string& folder) const {
    std::lock_guard lk(watch_mu);
    return watches && watches->watched(folder);
  }

  void forget_under(const std::string& folder) {
    {
      std::lock_guard lk(watch_mu);
      if (watches) watches->remove_under(folder);
    }
    for (auto it = unwatched.lower_bound(folder); it != unwatched.end() && inside(*it, folder);)
      it = unwatched.erase(it);
  }

  bool load_saved() {
    if (opts.saved.empty()) return false;
    FileRead r = read_file(opts.saved);
    if (r.status == ReadStatus::NotFound) return false;
    std::string why = r.error;
    if (r.status == ReadStatus::Ok) {
      auto t = decode_table(r.bytes);
      if (t.ok()) {
        {
          std::lock_guard lk(mu);
          table = std::make_unique<Table>(std::move(*t));
          state = State::Ready;
        }
        cv.notify_all();
        return true;
      }
      why = t.error();
    }
    keep_aside_bad(opts.saved, "fileindex", why);
    return false;
  }

  // A walk of every root into a new table, swapped in when it ends; false
  // when a stop cut it short.
  bool full_walk(const platform::StopToken& token) {
    auto t = std::make_unique<Table>();
    std::set<std::string> past_budget;
    WalkHooks h;
    h.entering = [&](const std::string& f) { entering(f, past_budget); };
    h.listed = opts.folder_listed;
    h.stop = [&] { return token.stop_requested(); };
    Walker w(*t, opts.roots, std::move(h));
    for (const auto& root : normalize_roots(opts.roots)) w.walk_root(root);
    if (w.stopped()) return false;
    t->finish_bulk();
    {
      auto lk = write_lock();
      table = std::move(t);
      state = State::Ready;
    }
    cv.notify_all();
    unwatched = std::move(past_budget);
    dirty = true;
    last_relist = w.folders_listed();
    ++walks;
    return true;
  }

  // One name of a watched or re-listed folder looked at again (table locked).
  void apply(const std::string& folder, const std::string& name) {
    std::string path = join_path(folder, name);
    auto id = table->find(path);
    auto st = stat_path(path);
    if (id && st && table->meta(*id).folder == st->meta.folder) {
      // A folder neither watched nor waiting for a re-list is a new one in
      // an old one's place (renamed over it): its contents are walked.
      bool fresh = st->meta.folder && !st->link && !watched(path) && !unwatched.count(path);
      if (!fresh) {
        table->set_meta(*id, st->meta);
        return;
      }
    }
    if (id) {
      forget_under(path);
      table->remove(*id);
    }
    if (!st) return;
    auto parent = table->find(folder);
    if (!parent) return;
    std::uint32_t nid = table->add(*parent, name, st->meta);
    if (nid == kNoEntry || !st->meta.folder || st->link) return;
    WalkHooks h;
    h.entering = [&](const std::string& f) { entering(f, unwatched); };
    Walker w(*table, opts.roots, std::move(h));
    w.walk_below(nid, path);
  }

  // A folder listed again: every name in it looked at, the names gone removed.
  void relist(const std::string& folder) {
    auto id = table->find(folder);
    if (!id || !table->meta(*id).folder) return;
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
      while (struct dirent* de = ::readdir(d)) {
        std::string_view n = de->d_name;
        if (n != "." && n != "..") names.emplace(n);
      }
      ::closedir(d);
    } else {
      return;
    }
    for (auto k : table->children(*id)) {
      std::string n(table->name_of(k));
      if (names.count(n)) continue;
      forget_under(join_path(folder, n));
      table->remove(k);
    }
    for (const auto& n : names) apply(folder, n);
  }

  void handle(Watches::Changes changes) {
    if (overflow_injected.exchange(false)) changes.overflow = true;
    if (changes.overflow) overflowed = true;
    if (changes.names.empty()) return;
    auto lk = write_lock();
    if (!table) return;
    dirty = true;
    for (const auto& [folder, name] : changes.names) apply(folder, name);
  }

  Watches::Changes pending() {
    std::lock_guard lk(watch_mu);
    return watches ? watches->read_pending() : Watches::Changes{};
  }

  void relist_round(const platform::StopToken& token) {
    if (overflowed) {
      // Events were lost anywhere: every folder is looked at again.
      overflowed = false;
      if (full_walk(token)) handle(pending());
    } else {
      std::vector<std::string> folders(unwatched.begin(), unwatched.end());
      // One folder at a time, so queries go on in between.
      for (const auto& f : folders) {
        if (token.stop_requested()) break;
        auto lk = write_lock();
        if (table) relist(f);
      }
      dirty = dirty || !folders.empty();
      last_relist = folders.size();
    }
    ++relists;
  }

  // Writes the table when it changed since it was last written or read.
  void save() {
    if (opts.saved.empty() || !dirty) return;
    dirty = false;
    std::string bytes;
    {
      std::lock_guard lk(mu);
      if (!table) return;
      bytes = encode_table(*table);
    }
    WriteOptions o;
    o.mode = 0600;
    if (auto s = write_file_atomic(opts.saved, bytes, o); !s.ok()) {
      log_line("fileindex", "the file index could not be saved: " + s.error());
      dirty = true;  // tried again at the next save
    }
  }

  IndexAnswer query(std::string_view query, bool match_path, std::uint32_t max, std::chrono::milliseconds wait) {
    ParsedQuery q = parse_query(query);
    while (writers_waiting.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::unique_lock lk(mu);
    cv.wait_for(lk, wait, [&] { return state != State::Starting && state != State::Loading; });
    if (!table) return std::nullopt;
    return table->query(q, match_path, max);
  }

  void run(const platform::StopToken& token) {
    idle_io_priority();
    token.set_quit_action([this] { poke(); });
    {
      std::lock_guard lk(watch_mu);
      watches = std::make_unique<Watches>(watch_budget(opts.max_user_watches));
    }
    if (!opts.saved.empty()) {
      set_state(State::Loading);
      if (opts.loading) opts.loading();
    }
    if (!load_saved()) set_state(State::Scanning);
    if (!full_walk(token)) return save();
    handle(pending());
    auto next_relist = clock->now() + kRelistEvery;
    auto next_save = clock->now() + kSaveEvery;
    int inotify_fd;
    {
      std::lock_guard lk(watch_mu);
      inotify_fd = watches->fd();
    }
    while (!token.stop_requested()) {
      struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
      (void)::poll(fds, inotify_fd >= 0 ? 2 : 1, kPollSliceMs);
      if (token.stop_requested()) break;
      std::uint64_t drained;
      while (::read(wake_fd, &drained, sizeof drained) > 0) {
      }
      handle(pending());
      auto now = clock->now();
      if (now >= next_relist) {
        relist_round(token);
        next_relist = clock->now() + kRelistEvery;
      }
      if (now >= next_save) {
        save();
        next_save = clock->now() + kSaveEvery;
      }
    }
    save();
  }
};

namespace {

// The engine over the index: the fifteen operations on the rows of the
// last query. Used by the search thread alone.
class IndexEngine final : public filesearch::SearchEngine {
 public:
  explicit IndexEngine(std::shared_ptr<FileIndex::Core> core) : core_(std::move(core)) {}

  void set_search(std::string_view query) override { search_ = std::string(query); }
  void set_max(std::uint32_t max) override { max_ = max; }
  void set_request_flags(std::uint32_t) override {}
  void set_sort(std::uint32_t) override {}  // the table answers in path order only
  void set_match_path(bool on) override { match_path_ = on; }
  bool query(bool) override {
    auto a = core_->query(search_, match_path_, max_, std::chrono::seconds(5));
    if (!a) {
      answer_ = {};
      error_ = filesearch::kErrorNotRunning;
      return false;
    }
    answer_ = std::move(*a);
    error_ = 0;
    return true;
  }
  std::uint32_t num_results() override { return static_cast<std::uint32_t>(answer_.rows.size()); }
  std::uint32_t tot_results() override { return answer_.total; }
  std::uint32_t last_error() override { return error_; }
  std::optional<std::string> result_file_name(std::uint32_t row) override {
    return row < answer_.rows.size() ? std::optional(answer_.rows[row].name) : std::nullopt;
  }
  std::optional<std::string> result_path(std::uint32_t row) override {
    return row < answer_.rows.size() ? std::optional(answer_.rows[row].dir) : std::nullopt;
  }
  void result_size(std::uint32_t row, std::int64_t& size) override {
    if (row < answer_.rows.size()) size = answer_.rows[row].size;
  }
  void result_date_modified(std::uint32_t row, std::uint64_t& filetime) override {
    if (row < answer_.rows.size()) filetime = answer_.rows[row].filetime;
  }
  bool is_folder_result(std::uint32_t row) override { return row < answer_.rows.size() && answer_.rows[row].folder; }
  void clean_up() override { answer_ = {}; }

 private:
  std::shared_ptr<FileIndex::Core> core_;  // keeps the table alive for a search thread left behind
  std::string search_;
  std::uint32_t max_ = 0;
  bool match_path_ = false;
  QueryAnswer answer_;
  std::uint32_t error_ = 0;
};

}  // namespace

FileIndex::FileIndex(FileIndexOptions opts) : core_(std::make_shared<Core>(std::move(opts))) {}

FileIndex::~FileIndex() { stop(); }

void FileIndex::start() {
  std::lock_guard lk(start_mu_);
  if (started_ || stopped_) return;
  started_ = true;
  // Queries from now on wait for the thread to say whether a table loads.
  core_->set_state(Core::State::Starting);
  auto core = core_;
  if (!thread_.start("file-index", [core](const platform::StopToken& t) { core->run(t); }).ok()) {
    log_line("fileindex", "the file index thread could not be started");
    core_->set_state(Core::State::Scanning);
  }
}

void FileIndex::stop() {
  std::lock_guard lk(start_mu_);
  stopped_ = true;
  thread_.stop_and_join(kStopWait);
}

std::unique_ptr<filesearch::SearchEngine> FileIndex::engine() {
  start();
  return std::make_unique<IndexEngine>(core_);
}

IndexAnswer FileIndex::query(std::string_view query, bool match_path, std::uint32_t max,
                             std::chrono::milliseconds wait) {
  return core_->query(query, match_path, max, wait);
}

std::size_t FileIndex::entries() const {
  std::lock_guard lk(core_->mu);
  return core_->table ? core_->table->live() : 0;
}

std::size_t FileIndex::memory_bytes() const {
  std::lock_guard lk(core_->mu);
  return core_->table ? core_->table->memory_bytes() : 0;
}

std::size_t FileIndex::watch_count() const {
  std::lock_guard lk(core_->watch_mu);
  return core_->watches ? core_->watches->held() : 0;
}

std::vector<std::string> FileIndex::watched_folders() const {
  std::lock_guard lk(core_->watch_mu);
  return core_->watches ? core_->watches->folders() : std::vector<std::string>{};
}

std::size_t FileIndex::walks_done() const { return core_->walks.load(); }
std::size_t FileIndex::relists_done() const { return core_->relists.load(); }
std::size_t FileIndex::last_relist_folders() const { return core_->last_relist.load(); }

void FileIndex::inject_overflow() {
  core_->overflow_injected = true;
  core_->poke();
}

void FileIndex::wake() { core_->poke(); }

}  // namespace tavix::fileindex

/*
 * Runs a real index, with its own background thread, over a small temporary home tree and checks
 * what queries answer after a walk, a file change, a reloaded saved table or a relist. The fixture
 * builds the tree and the options, and a test adjusts the options before handing them to the
 * index. Because the index works on its own thread, tests poll with a time limit or hold that
 * thread at a gate inside a hook. Gates and fake clocks are declared before the index that uses
 * them, so they are destroyed after it. Tests of the relist interval move a fake clock and then
 * wake the thread.
 */
#include "fileindex/file_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "filesearch/file_search.h"
#include "support/fake_clock.h"
#include "support/quiet_log.h"
#include "support/temp_dir.h"

namespace tavix::fileindex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replaces an existing file, so a second call with another size is how a test changes a file's
// size.
void write(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

// Waits (bounded) for a condition the index reaches on its own thread.
template <typename F>
bool eventually(F f, std::chrono::seconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

// A gate a hook of the index thread waits at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Stays true once set, so wait_reached returns at once when the index thread got here first.
  bool reached = false;
  // Atomic because the folder_listed hooks read it without holding mu.
  std::atomic<bool> open{false};
  void wait_here() {
    std::unique_lock lk(mu);
    reached = true;
    cv.notify_all();
    // The predicate is checked before sleeping, so a gate released early lets the thread straight
    // through.
    cv.wait(lk, [&] { return open.load(); });
  }
  bool wait_reached() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return reached; });
  }
  void release() {
    // Changing open under the mutex keeps the waiter from missing the notification between its
    // check of the predicate and its sleep.
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

// The member order matters: home and saved are built from tmp, so tmp has to be declared first.
// The saved table lies beside the home folder and not in it, so writing it adds no entry to the
// indexed tree.
class IndexTest : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path saved = tmp.path() / "local" / "file-index.bin";

  void SetUp() override {
    fs::create_directories(saved.parent_path());
    write(home / "pics" / "Holiday Photo.JPG", 10);
    write(home / "pics" / "holiday photo 2.png", 20);
    write(home / "pics" / "Ärger.txt", 3);
    write(home / "docs" / "holiday plan.txt", 5);
    write(home / "docs" / "notes.md", 7);
    fs::create_directories(home / "docs" / "sub");
    write(home / "music" / "song.mp3", 9);
    // Were the link followed, everything in pics would turn up a second time below link and break
    // the exact lists the tests expect.
    fs::create_symlink(home / "pics", home / "link");
  }

  FileIndexOptions options() {
    FileIndexOptions o;
    o.roots = {home.string()};
    o.saved = saved;
    // 1,048,576 is far above what the five folders of the tree need, so every folder gets a watch
    // unless a test lowers this.
    o.max_user_watches = 1 << 20;
    return o;
  }

  // The paths of an answer below the home folder ("" for the home folder).
  std::vector<std::string> rel(const IndexAnswer& a) {
    std::vector<std::string> out;
    // A missing table becomes a marker that matches no expected list, so it cannot pass for an
    // answer without rows.
    if (!a) return {"<no table>"};
    for (const auto& r : a->rows) {
      std::string p = join_path(r.dir, r.name);
      // The extra 1 drops the slash: with home at /t/home, /t/home/docs/notes.md becomes
      // docs/notes.md. This holds only for rows below home, so tests with a second root read the
      // rows directly.
      out.push_back(p == home.string() ? "" : p.substr(home.string().size() + 1));
    }
    return out;
  }

  // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails at
  // its own checks.
  static void ready(FileIndex& idx) {
    idx.start();
    ASSERT_TRUE(eventually([&] { return idx.walks_done() >= 1; }));
  }
};

TEST_F(IndexTest, QueryLanguage) {
  FileIndex idx(options());
  ready(idx);
  struct Case {
    const char* query;
    bool match_path;
    std::vector<std::string> want;
  };
  // Expected lists are compared in order as well as content. The two "docs notes" cases differ
  // only in match_path: no single name holds both words, but the path docs/notes.md does. A term
  // with a slash, such as pics/holiday, is matched against the path even with match_path off.
  std::vector<Case> cases = {
      {"holiday", false, {"docs/holiday plan.txt", "pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"HOLIDAY photo", false, {"pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"\"holiday photo\"", false, {"pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"\"photo holiday\"", false, {}},
      {"holiday !photo", false, {"docs/holiday plan.txt"}},
      {"*.png", false, {"pics/holiday photo 2.png"}},
      {"h?liday*", false, {"docs/holiday plan.txt", "pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"ÄRGER", false, {"pics/Ärger.txt"}},
      {"file: ext:jpg;png", false, {"pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"o file: !ext:jpg;png;txt", false, {"docs/notes.md", "music/song.mp3"}},
      {"folder:", false, {"", "docs", "docs/sub", "music", "pics"}},
      {"pics/holiday", false, {"pics/Holiday Photo.JPG", "pics/holiday photo 2.png"}},
      {"path:docs", false, {"docs", "docs/holiday plan.txt", "docs/notes.md", "docs/sub"}},
      {"song|notes", false, {"docs/notes.md", "music/song.mp3"}},
      {"docs notes", false, {}},
      {"docs notes", true, {"docs/notes.md"}},
      {"link", false, {"link"}},  // an entry, never followed
      {"photo 2", false, {"pics/holiday photo 2.png"}},
  };
  // A limit of 1000 is far above the number of entries, so no answer here is cut.
  for (const auto& c : cases) EXPECT_EQ(rel(idx.query(c.query, c.match_path, 1000)), c.want) << c.query;
}

TEST_F(IndexTest, PathOrderTotalAndTruncation) {
  FileIndex idx(options());
  ready(idx);
  auto all = idx.query("o", false, 1000);
  ASSERT_TRUE(all);
  ASSERT_GE(all->rows.size(), 5u);
  EXPECT_EQ(all->total, all->rows.size());
  auto two = idx.query("o", false, 2);
  ASSERT_TRUE(two);
  // The total counts every match, not just the rows that fit the limit, and the cut keeps the
  // first rows in path order.
  EXPECT_EQ(two->total, all->total);
  EXPECT_EQ(rel(two), (std::vector<std::string>{rel(all)[0], rel(all)[1]}));

  // Through the bridge the program uses: the engine's rows become hits.
  filesearch::FileSearchDeps d;
  d.engine = [&] { return idx.engine(); };
  filesearch::FileSearch files(std::move(d));
  // The limit of 1 is below the two matching photos, so total stays 2 while one hit comes back
  // marked as truncated.
  auto r = files.run_file_search("holiday photo", "image", false, 1, filesearch::Requester::Panel);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total, 2u);
  EXPECT_TRUE(r->truncated);
  ASSERT_EQ(r->hits.size(), 1u);
  EXPECT_EQ(r->hits[0].path, (home / "pics" / "Holiday Photo.JPG").string());
  EXPECT_EQ(r->hits[0].dir, (home / "pics").string());
  EXPECT_EQ(r->hits[0].size, 10u);
  EXPECT_EQ(r->hits[0].kind, "image");
  struct stat st {};
  ASSERT_EQ(::stat((home / "pics" / "Holiday Photo.JPG").c_str(), &st), 0);
  EXPECT_EQ(r->hits[0].modified, st.st_mtim.tv_sec);
}

TEST_F(IndexTest, ChangesAreSeenByTheNextQuery) {
  FileIndex idx(options());
  ready(idx);
  // Polls until the answer equals the list exactly. Expecting an empty list therefore waits until
  // the old row is gone, and a missing table does not satisfy it.
  auto has = [&](const std::string& q, const std::vector<std::string>& want) {
    return eventually([&] { return rel(idx.query(q, false, 100)) == want; });
  };
  write(home / "docs" / "fresh report.txt", 4);
  EXPECT_TRUE(has("fresh", {"docs/fresh report.txt"})) << "a created file";
  fs::rename(home / "docs" / "fresh report.txt", home / "music" / "renamed report.txt");
  EXPECT_TRUE(has("report", {"music/renamed report.txt"})) << "a rename";
  write(home / "music" / "renamed report.txt", 4000);
  EXPECT_TRUE(eventually([&] {
    auto a = idx.query("renamed", false, 10);
    // The null check comes first because an answer may hold no table; the row count is checked
    // before the first row is read.
    return a && a->rows.size() == 1 && a->rows[0].size == 4000;
  })) << "a size change";
  fs::remove(home / "music" / "renamed report.txt");
  EXPECT_TRUE(has("report", {})) << "a deletion";
  // A folder moved in with its contents, and a folder removed with them.
  write(tmp.path() / "outside" / "deep" / "treasure.txt", 1);
  // The files inside were created outside every watched folder, so only the arrival of the folder
  // itself can lead the index to them.
  fs::rename(tmp.path() / "outside", home / "inside");
  EXPECT_TRUE(has("treasure", {"inside/deep/treasure.txt"}));
  write(home / "inside" / "deep" / "later.txt", 1);
  EXPECT_TRUE(has("later", {"inside/deep/later.txt"})) << "the moved-in folder is watched";
  fs::remove_all(home / "inside");
  EXPECT_TRUE(has("treasure", {}));
  // A folder renamed over an empty one of the same name brings its contents.
  write(tmp.path() / "replacement" / "gem.txt", 1);
  // A rename can replace a folder only when the target is empty, which docs/sub still is at this
  // point.
  fs::rename(tmp.path() / "replacement", home / "docs" / "sub");
  EXPECT_TRUE(has("gem", {"docs/sub/gem.txt"}));
}

TEST_F(IndexTest, SavedTableAnswersThenTheWalkCorrectsIt) {
  {
    FileIndex first(options());
    ready(first);
    // The table must be on disk once stop returns; the checks below and the second index depend on
    // it.
    first.stop();
  }
  ASSERT_TRUE(fs::exists(saved));
  struct stat st {};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Changed while no index runs, so the saved table still lists notes.md and only a new walk can
  // find the other file.
  fs::remove(home / "docs" / "notes.md");
  write(home / "docs" / "newer notes.md", 1);
  Gate loading, walking;
  auto o = options();
  o.loading = [&] { loading.wait_here(); };
  o.folder_listed = [&](std::string_view) {
    // The hook can be called for many folders. After the release, later calls skip the gate
    // without taking its lock.
    if (!walking.open) walking.wait_here();
  };
  FileIndex idx(std::move(o));
  idx.start();
  ASSERT_TRUE(loading.wait_reached());
  // Asked while the saved table loads: the query waits for it.
  auto during = std::async(std::launch::async, [&] { return idx.query("notes", false, 10); });
  // Still having no answer after 100 ms shows that the query is blocked and did not return an
  // empty result.
  EXPECT_EQ(during.wait_for(100ms), std::future_status::timeout);
  loading.release();
  // The walk cannot have finished while its gate is shut, so the answer still names the file
  // deleted above.
  EXPECT_EQ(rel(during.get()), std::vector<std::string>{"docs/notes.md"}) << "the saved table answers";
  ASSERT_TRUE(walking.wait_reached());
  walking.release();
  ASSERT_TRUE(eventually([&] { return idx.walks_done() == 1; }));
  EXPECT_EQ(rel(idx.query("notes", false, 10)), std::vector<std::string>{"docs/newer notes.md"});
}

TEST_F(IndexTest, AnUnreadableSavedTableIsKeptAsideAndAWalkRuns) {
  testing::QuietLog quiet;
  std::ofstream(saved, std::ios::binary) << "TAVIXFIDX1\nnot a table";
  FileIndex idx(options());
  // Getting past this already shows that the failed load did not keep the index from walking.
  ready(idx);
  EXPECT_TRUE(fs::exists(saved.string() + ".bad"));
  EXPECT_EQ(rel(idx.query("song", false, 10)), std::vector<std::string>{"music/song.mp3"});
}

TEST_F(IndexTest, NotRunningDuringTheFirstWalkThenAnswers) {
  Gate walking;
  auto o = options();
  o.folder_listed = [&](std::string_view) {
    if (!walking.open) walking.wait_here();
  };
  FileIndex idx(std::move(o));
  filesearch::FileSearchDeps d;
  d.engine = [&] { return idx.engine(); };
  filesearch::FileSearch files(std::move(d));
  std::future<Result<FileSearchResult>> first =
      std::async(std::launch::async, [&] { return files.run_file_search("song", "all", false, 10, filesearch::Requester::Panel); });
  ASSERT_TRUE(walking.wait_reached());  // the search job started the index
  // The answer arrives while the walk is still held. A search during the first walk, with no saved
  // table to use, fails at once instead of waiting.
  auto r = first.get();
  EXPECT_EQ(r.ok() ? std::string("answered") : r.error(), "Everything 未运行");
  walking.release();
  ASSERT_TRUE(eventually([&] { return idx.walks_done() == 1; }));
  auto after = files.run_file_search("song", "all", false, 10, filesearch::Requester::Panel);
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_EQ(after->hits.size(), 1u);
  EXPECT_EQ(after->hits[0].name, "song.mp3");
}

TEST_F(IndexTest, WatchBudgetHomeFirstAndTheRelistOfTheRest) {
  fs::path other = tmp.path() / "other";
  // 1,000 folders: five in home, the other root and 994 in it.
  for (int i = 0; i < 994; ++i) fs::create_directories(other / ("d" + std::to_string(i)));
  testing::FakeClock clock;
  auto o = options();
  o.roots = {home.string(), other.string()};
  // This limit leads to 100 watches below. Home is listed first and takes five of them, leaving 95
  // for the 995 folders of the other root, so the search for an unwatched folder has to succeed.
  o.max_user_watches = 400;
  o.clock = &clock;
  FileIndex idx(std::move(o));
  ready(idx);
  EXPECT_EQ(idx.watch_count(), 100u);
  auto watched = idx.watched_folders();
  for (auto f : {"", "/pics", "/docs", "/docs/sub", "/music"})
    EXPECT_NE(std::find(watched.begin(), watched.end(), home.string() + f), watched.end()) << f;

  // A folder past the budget: no event tells of its new file.
  fs::path unwatched;
  for (int i = 0; i < 994 && unwatched.empty(); ++i) {
    fs::path d = other / ("d" + std::to_string(i));
    if (std::find(watched.begin(), watched.end(), d.string()) == watched.end()) unwatched = d;
  }
  ASSERT_FALSE(unwatched.empty());
  write(unwatched / "unseen.txt", 1);
  EXPECT_EQ(idx.relists_done(), 0u);
  // Moves past the interval without real waiting; wake then prompts the index thread to act on the
  // new time.
  clock.sleep_for(kRelistEvery);
  idx.wake();
  ASSERT_TRUE(eventually([&] { return idx.relists_done() >= 1; }));
  // 1,000 folders less the 100 watched ones: a relist visits only folders that no event reports
  // on.
  EXPECT_EQ(idx.last_relist_folders(), 900u);
  auto a = idx.query("unseen", false, 10);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->rows.size(), 1u);
  EXPECT_EQ(a->rows[0].dir, unwatched.string());
}

TEST_F(IndexTest, AnOverflowMakesTheNextRelistCoverEveryFolder) {
  testing::FakeClock clock;
  auto o = options();
  o.clock = &clock;
  FileIndex idx(std::move(o));
  ready(idx);
  clock.sleep_for(kRelistEvery);
  idx.wake();
  ASSERT_TRUE(eventually([&] { return idx.relists_done() >= 1; }));
  // This first relist is the baseline: without an overflow it has no folder to visit, so the five
  // counted later are due to the overflow alone.
  EXPECT_EQ(idx.last_relist_folders(), 0u) << "every folder is watched: nothing to re-list";
  idx.inject_overflow();
  clock.sleep_for(kRelistEvery);
  idx.wake();
  ASSERT_TRUE(eventually([&] { return idx.relists_done() >= 2; }));
  EXPECT_EQ(idx.last_relist_folders(), 5u) << "home, pics, docs, docs/sub, music";
  // One walk from ready and one from the relist after the overflow, which covered the whole tree
  // and so counts as a walk. The relist before it did not.
  EXPECT_EQ(idx.walks_done(), 2u);
}

}  // namespace
}  // namespace tavix::fileindex

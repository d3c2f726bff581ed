#include "medialib/library.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "medialib/roots.h"
#include "medialib/tree.h"
#include "support/temp_dir.h"

namespace tavix::medialib {
namespace {

using medialib::testing::put_file;
using tavix::testing::TempDir;

// A library over roots the test changes at will, with the real walk
// (counted) unless a test puts another in.
struct Rig {
  std::mutex mu;
  std::vector<MediaRoot> roots;
  std::atomic<int> walks{0};
  std::unique_ptr<MediaLibrary> lib;

  explicit Rig(std::vector<MediaRoot> r, std::function<WalkResult(const std::vector<MediaRoot>&)> walk = {})
      : roots(std::move(r)) {
    MediaLibraryDeps d;
    d.roots = [this] {
      std::lock_guard lk(mu);
      return roots;
    };
    d.walk = [this, walk = std::move(walk)](const std::vector<MediaRoot>& rs) {
      ++walks;
      return walk ? walk(rs) : walk_roots(rs);
    };
    d.now_s = [] { return std::uint64_t{1700000000}; };
    lib = std::make_unique<MediaLibrary>(std::move(d));
  }
  void set_roots(std::vector<MediaRoot> r) {
    std::lock_guard lk(mu);
    roots = std::move(r);
  }
  MediaPage scan(bool force, std::optional<std::uint64_t> root = std::nullopt, std::uint64_t offset = 0,
                 std::uint64_t limit = 160) {
    return lib->media_scan(force, root, offset, limit);
  }
};

// Two roots: "a" with 5 pictures at times 10..14, "b" with 3 at 20..22.
struct TwoRoots {
  TempDir dir;
  std::vector<MediaRoot> roots;
  TwoRoots() {
    for (int i = 0; i < 5; ++i) put_file(dir / "a" / ("a" + std::to_string(i) + ".jpg"), 10 + i);
    for (int i = 0; i < 3; ++i) put_file(dir / "b" / ("b" + std::to_string(i) + ".mp4"), 20 + i);
    roots = {{"A", (dir / "a").string()}, {"B", (dir / "b").string()}};
  }
};

std::vector<std::string> names(const MediaPage& p) {
  std::vector<std::string> out;
  for (const auto& i : p.items) out.push_back(i.name);
  return out;
}

TEST(MediaPaging, LimitsRootFilterAndOffsets) {
  TwoRoots t;
  Rig rig(t.roots);

  auto all = rig.scan(false);
  EXPECT_EQ(all.total, 8u);
  EXPECT_EQ(all.scannedAt, 1700000000u);
  EXPECT_FALSE(all.truncated);
  ASSERT_EQ(all.roots.size(), 2u);
  EXPECT_EQ(all.roots[0], (MediaRootInfo{0, "A", t.roots[0].path, 5}));
  EXPECT_EQ(all.roots[1], (MediaRootInfo{1, "B", t.roots[1].path, 3}));
  EXPECT_EQ(names(all), (std::vector<std::string>{"b2.mp4", "b1.mp4", "b0.mp4", "a4.jpg", "a3.jpg", "a2.jpg",
                                                  "a1.jpg", "a0.jpg"}));
  const MediaItem& first = all.items[0];
  EXPECT_EQ(first, (MediaItem{1, "b2.mp4", "b2.mp4", "video", 0, 22, t.roots[1].path + "/b2.mp4"}));

  struct Case {
    const char* what;
    std::optional<std::uint64_t> root;
    std::uint64_t offset, limit;
    std::uint64_t total;
    std::vector<std::string> items;
  } cases[] = {
      {"limit 0 gives one item", std::nullopt, 0, 0, 8, {"b2.mp4"}},
      {"root 1 of two: the second root and its count", 1, 1, 160, 3, {"b1.mp4", "b0.mp4"}},
      {"root 7 of two: the whole library", 7, 6, 160, 8, {"a1.jpg", "a0.jpg"}},
      {"root 0 from an offset", 0, 3, 1, 5, {"a1.jpg"}},
      {"offset equal to total: empty, same total", 1, 3, 160, 3, {}},
      {"offset past the end", std::nullopt, 100, 5, 8, {}},
  };
  for (const auto& c : cases) {
    auto p = rig.scan(false, c.root, c.offset, c.limit);
    EXPECT_EQ(p.total, c.total) << c.what;
    EXPECT_EQ(p.offset, c.offset) << c.what;
    EXPECT_EQ(names(p), c.items) << c.what;
    EXPECT_EQ(p.roots.size(), 2u) << c.what;  // every root, whatever the filter
  }
  EXPECT_EQ(rig.walks.load(), 1);  // one walk served every page
}

TEST(MediaPaging, LimitAbove500GivesAtMost500) {
  TempDir dir;
  for (int i = 0; i < 501; ++i) put_file(dir / "r" / ("p" + std::to_string(i) + ".png"), i);
  Rig rig({{"R", (dir / "r").string()}});
  auto p = rig.scan(false, std::nullopt, 0, 1000);
  EXPECT_EQ(p.total, 501u);
  EXPECT_EQ(p.items.size(), 500u);
  EXPECT_EQ(p.items.front().name, "p500.png");
}

TEST(MediaPaging, NoRoots) {
  Rig rig({});
  auto p = rig.scan(false);
  EXPECT_TRUE(p.roots.empty());
  EXPECT_EQ(p.total, 0u);
  EXPECT_TRUE(p.items.empty());
  EXPECT_FALSE(p.truncated);
}

TEST(MediaPaging, PathOfAnItemInARootWrittenWithATrailingSlash) {
  TempDir dir;
  put_file(dir / "r" / "2024" / "trip" / "a b.jpg", 1);
  std::string written = (dir / "r").string() + "/";
  Rig rig({{"R", written}});
  auto p = rig.scan(false);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].rel, "2024/trip/a b.jpg");
  EXPECT_EQ(p.items[0].path, (dir / "r" / "2024" / "trip" / "a b.jpg").string());
  EXPECT_EQ(p.roots[0].path, written);  // as stored
}

// A backslash ends the folder's own name: the items' paths keep it, so they
// name the files the walk found.
TEST(MediaPaging, PathOfAnItemInAFolderWhoseNameEndsInABackslash) {
  TempDir dir;
  put_file(dir / "x\\" / "a.jpg", 1);
  Rig rig({{"X", (dir / "x\\").string()}});
  auto p = rig.scan(false);
  ASSERT_EQ(p.items.size(), 1u);
  EXPECT_EQ(p.items[0].path, (dir / "x\\" / "a.jpg").string());
  EXPECT_TRUE(std::filesystem::exists(p.items[0].path));
}

TEST(MediaCache, WhenACallScansAgain) {
  TwoRoots t;
  Rig rig(t.roots);
  EXPECT_EQ(rig.scan(false).total, 8u);
  put_file(t.dir / "a" / "new.jpg", 99);

  // Not forced, same roots: the cache, without the new file.
  EXPECT_EQ(rig.scan(false).total, 8u);
  EXPECT_EQ(rig.walks.load(), 1);

  // Forced: a new walk finds it.
  auto forced = rig.scan(true);
  EXPECT_EQ(forced.total, 9u);
  EXPECT_EQ(forced.items[0].name, "new.jpg");
  EXPECT_EQ(rig.walks.load(), 2);

  // A changed root list: rescanned without force. Renaming a root is no
  // change of roots.
  rig.set_roots({{"renamed", t.roots[0].path}, t.roots[1]});
  auto renamed = rig.scan(false);
  EXPECT_EQ(rig.walks.load(), 2);
  EXPECT_EQ(renamed.roots[0].name, "renamed");
  rig.set_roots({t.roots[1]});
  auto one = rig.scan(false);
  EXPECT_EQ(rig.walks.load(), 3);
  EXPECT_EQ(one.total, 3u);
  EXPECT_EQ(one.roots.size(), 1u);

  // Dropped by the roots key: kept for the current key, dropped for
  // another; the next call scans.
  EXPECT_FALSE(rig.lib->drop_stale_cache(roots_key({t.roots[1]})));
  EXPECT_EQ(rig.scan(false).total, 3u);
  EXPECT_EQ(rig.walks.load(), 3);
  EXPECT_TRUE(rig.lib->drop_stale_cache(roots_key(t.roots)));
  EXPECT_EQ(rig.lib->cache(), nullptr);
  EXPECT_FALSE(rig.lib->drop_stale_cache(roots_key(t.roots)));  // nothing left to drop
  EXPECT_EQ(rig.scan(false).total, 3u);
  EXPECT_EQ(rig.walks.load(), 4);
}

// The walk runs under the scan lock alone: while a forced scan walks, a
// non-forced caller with the same roots and the LAN server's cache drop
// answer from the cache that was current before it. Were the walk done
// under the cache lock, both calls below would wait for the release and the
// test would fail on its bounded waits instead of hanging.
TEST(MediaCache, AWalkInProgressBlocksNeitherTheCachedPathNorTheDrop) {
  TwoRoots t;
  std::promise<void> entered;
  std::promise<void> release;
  auto release_walk = release.get_future().share();
  std::atomic<bool> slow{false};
  Rig rig(t.roots, [&](const std::vector<MediaRoot>& rs) {
    auto r = walk_roots(rs);
    if (slow.exchange(false)) {
      entered.set_value();
      release_walk.wait();
    }
    return r;
  });
  EXPECT_EQ(rig.scan(false).total, 8u);
  put_file(t.dir / "b" / "new.mp4", 99);

  slow = true;
  auto forced = std::async(std::launch::async, [&] { return rig.scan(true); });
  entered.get_future().wait();

  auto quick = std::async(std::launch::async, [&] { return rig.scan(false, 1); });
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto old = quick.get();
  EXPECT_EQ(old.total, 3u);  // the old cache: no new.mp4 yet
  EXPECT_EQ(old.items[0].name, "b2.mp4");

  auto drop = std::async(std::launch::async, [&] { return rig.lib->drop_stale_cache(roots_key(t.roots)); });
  ASSERT_EQ(drop.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(drop.get());

  release.set_value();
  auto fresh = forced.get();
  EXPECT_EQ(fresh.total, 9u);
  EXPECT_EQ(fresh.items[0].name, "new.mp4");
  EXPECT_EQ(rig.scan(false).total, 9u);  // swapped in
  EXPECT_EQ(rig.walks.load(), 2);
}

// Callers that queue behind a walk reuse its result; forced ones walk again.
TEST(MediaCache, QueuedCallersRecheckAfterTheWalk) {
  TwoRoots t;
  std::promise<void> entered;
  std::promise<void> release;
  auto release_walk = release.get_future().share();
  std::atomic<bool> slow{true};
  Rig rig(t.roots, [&](const std::vector<MediaRoot>& rs) {
    if (slow.exchange(false)) {
      entered.set_value();
      release_walk.wait();
    }
    return walk_roots(rs);
  });
  auto first = std::async(std::launch::async, [&] { return rig.scan(false); });
  entered.get_future().wait();
  std::vector<std::future<MediaPage>> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(std::async(std::launch::async, [&] { return rig.scan(false); }));
  release.set_value();
  EXPECT_EQ(first.get().total, 8u);
  for (auto& q : queued) EXPECT_EQ(q.get().total, 8u);
  EXPECT_EQ(rig.walks.load(), 1);
  rig.scan(true);
  rig.scan(true);
  EXPECT_EQ(rig.walks.load(), 3);
}

// The real cap on a real tree: exactly 200,000 files is whole; one more
// cuts the scan short, and every later caller sees it until the next scan.
TEST(MediaCache, TheEntryCapOnTwoHundredThousandFiles) {
  medialib::testing::MemoryDir dir;
  auto root = dir / "r";
  for (int f = 0; f < 100; ++f) {
    auto folder = root / ("f" + std::to_string(f));
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2000; ++i) {
      int fd = ::open((folder / (std::to_string(i) + ".jpg")).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  Rig rig({{"R", root.string()}});
  auto whole = rig.scan(false);
  EXPECT_EQ(whole.total, kMaxEntries);
  EXPECT_FALSE(whole.truncated);

  put_file(root / "f7" / "one-more.jpg", 5000);
  auto cut = rig.scan(true);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.total, kMaxEntries);
  EXPECT_EQ(cut.roots[0].count, kMaxEntries);
  EXPECT_TRUE(rig.scan(false, std::nullopt, 150000, 10).truncated);
  EXPECT_TRUE(rig.scan(false, 0).truncated);

  std::filesystem::remove(root / "f7" / "one-more.jpg");
  EXPECT_FALSE(rig.scan(true).truncated);
}

}  // namespace
}  // namespace tavix::medialib

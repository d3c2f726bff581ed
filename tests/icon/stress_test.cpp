// Writers of icons.json through the program: refresh runs started by
// `refresh_icons` and `apply_sync_state` calls, all in flight at once, each
// adding its own keys. The file ends with the union of their keys, and a
// reader polling it meanwhile never meets a partial file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "icon/cache.h"
#include "icon_test_util.h"
#include "support/test_program.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using nlohmann::json;

constexpr int kRefreshRuns = 6;
constexpr int kSyncApplies = 6;
constexpr int kKeysEach = 8;

std::string refresh_key(int run, int k) { return "https://r" + std::to_string(run) + "-" + std::to_string(k) + ".example/"; }
std::string sync_key(int apply, int k) { return "https://s" + std::to_string(apply) + "-" + std::to_string(k) + ".example/"; }

TEST(IconStressTest, OverlappingRefreshRunsAndSyncAppliesKeepTheUnion) {
  tavix::testing::ProgramRig rig;
  // Every refresh key belongs to an item whose icon is a data URL of its
  // own picture, so the runs decode instead of going to the network.
  json items = json::array();
  std::uint64_t id = 1718000000000000000ull;
  for (int r = 0; r < kRefreshRuns; ++r)
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string bytes = kPng + "-" + std::to_string(r) + "-" + std::to_string(k);
      items.push_back({{"id", std::to_string(++id)},
                       {"name", "r" + std::to_string(r) + "-" + std::to_string(k)},
                       {"url", refresh_key(r, k)},
                       {"icon", icon_data_url("image/png", bytes)}});
    }
  auto apply_args = [&](const json& icons) {
    return json{{"items", items}, {"icons", icons}, {"blobs", json::object()}, {"updatedAt", "2026-01-01T00:00:00Z"}}
        .dump();
  };
  // The items first: every apply below sends the same list, so the runs
  // always find their data-URL icons.
  auto first = rig.call("apply_sync_state", apply_args(json::object()));
  ASSERT_TRUE(first.ok) << first.json;

  const auto json_path = rig.config() / "icons.json";
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string t = slurp(json_path);
      if (!t.empty()) {
        reads.fetch_add(1);
        if (!json::accept(t)) partial.fetch_add(1);
      }
    }
  });

  // All calls go in before any answer is awaited: the sync applies run on
  // worker threads while the refresh runs are jobs of their own.
  std::vector<tavix::testing::CallRecorder> recorders(kRefreshRuns + kSyncApplies);
  for (int i = 0; i < std::max(kRefreshRuns, kSyncApplies); ++i) {
    if (i < kRefreshRuns) {
      json urls = json::array();
      for (int k = 0; k < kKeysEach; ++k) urls.push_back(refresh_key(i, k));
      ASSERT_TRUE(rig.program->invoke(recorders[i].call("refresh_icons", json{{"urls", urls}}.dump())));
    }
    if (i < kSyncApplies) {
      json icons = json::object();
      for (int k = 0; k < kKeysEach; ++k)
        icons[sync_key(i, k)] = {{"sha", icon_file_hash(kPng2 + std::to_string(k))},
                                 {"mime", "image/png"},
                                 {"src", "https://peer/" + std::to_string(k) + ".png"},
                                 {"at", 1},
                                 {"pinned", false}};
      ASSERT_TRUE(rig.program->invoke(recorders[kRefreshRuns + i].call("apply_sync_state", apply_args(icons))));
    }
  }
  for (auto& rec : recorders) {
    auto a = rec.wait_for(1);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].ok) << a[0].json;
  }

  std::set<std::string> want;
  for (int r = 0; r < kRefreshRuns; ++r)
    for (int k = 0; k < kKeysEach; ++k) want.insert(refresh_key(r, k));
  for (int s = 0; s < kSyncApplies; ++s)
    for (int k = 0; k < kKeysEach; ++k) want.insert(sync_key(s, k));

  // The refresh runs end on their own; wait (bounded) until nothing is missing.
  std::set<std::string> have;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    have.clear();
    for (const auto& [key, e] : load_icons_json(rig.config())) have.insert(key);
    if (have == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  done.store(true);
  reader.join();

  std::vector<std::string> missing;
  for (const auto& k : want)
    if (!have.count(k)) missing.push_back(k);
  EXPECT_TRUE(missing.empty()) << missing.size() << " keys lost, the first " << missing.front();
  EXPECT_EQ(have.size(), want.size());
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0);

  // The runs' entries point at files holding their pictures.
  const IconCache cache = load_icons_json(rig.config());
  const auto& e = cache.at(refresh_key(3, 5));
  EXPECT_EQ(slurp(rig.config() / "icons" / e.sha), kPng + "-3-5");
  EXPECT_TRUE(e.pinned);
}

}  // namespace
}  // namespace tavix::icon

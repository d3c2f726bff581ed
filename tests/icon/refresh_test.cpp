// One site's refresh decision on an injected clock, the jobs of a run, and
// whole runs with their merge and announcements.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "icon/cache.h"
#include "icon/refresh.h"
#include "icon_test_util.h"
#include "support/temp_dir.h"

namespace tavix::icon {
namespace {
using namespace icon::testing;
using tavix::testing::TempDir;
namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'700'000'000;
const std::string kSite = "https://a.example/";
const std::string kIconUrl = "https://a.example/i.png";

class RefreshOneTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedNet net;
  fs::path folder() const { return dir.path() / "icons"; }
  RefreshEnv env() { return RefreshEnv{&net, folder(), dir.path() / "prog"}; }
  void SetUp() override {
    fs::create_directories(folder());
    net.pages[kSite] = PageFetch{"<link rel=icon href=/i.png>", kSite};
    net.files[kIconUrl] = kPng;
  }
  std::optional<IconOutcome> run(std::optional<IconEntry> old, std::uint64_t now,
                                 std::optional<std::string> override_src = std::nullopt) {
    return refresh_one_icon(IconJob{"https://A.example", kSite, std::move(override_src)}, old, env(), now);
  }
  IconEntry stored(std::uint64_t at, const std::string& bytes = kPng, bool keep_file = true) {
    std::string h = icon_file_hash(bytes);
    if (keep_file) spit(folder() / h, bytes);
    return IconEntry{h, "image/png", kIconUrl, at, false};
  }
};

TEST_F(RefreshOneTest, FreshnessGate) {
  EXPECT_FALSE(run(stored(kNow - 299), kNow));
  EXPECT_TRUE(net.take().empty());
  EXPECT_FALSE(run(stored(kNow + 1000), kNow));  // `at` in the future: age 0
  EXPECT_TRUE(run(stored(kNow - 300), kNow));
  EXPECT_EQ(net.take(), (std::vector<std::string>{"page " + kSite, "get " + kIconUrl}));
}

TEST_F(RefreshOneTest, KeepWindowAndSameBytes) {
  // Within the week: the stored icon stays, `at` renews, nothing announced,
  // even when the server now sends other bytes.
  net.files[kIconUrl] = kPng2;
  auto o = run(stored(kNow - 604'799), kNow);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->entry.sha, icon_file_hash(kPng));
  EXPECT_EQ(o->entry.at, kNow);
  EXPECT_FALSE(o->update);
  // Past it: the new bytes are taken and announced.
  o = run(stored(kNow - 604'800), kNow);
  ASSERT_TRUE(o && o->update);
  EXPECT_EQ(o->entry.sha, icon_file_hash(kPng2));
  EXPECT_EQ(o->update->url, "https://A.example");
  EXPECT_FALSE(o->update->force);
  EXPECT_EQ(slurp(folder() / icon_file_hash(kPng2)), kPng2);
  // Same bytes past the week with the file present: no announcement.
  net.files[kIconUrl] = kPng;
  o = run(stored(kNow - 604'800), kNow);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->update);
  // Same bytes with the file deleted: rewritten and announced.
  IconEntry gone = stored(kNow - 300, kPng, false);
  fs::remove(folder() / gone.sha);
  o = run(gone, kNow);
  ASSERT_TRUE(o && o->update);
  EXPECT_TRUE(fs::exists(folder() / gone.sha));
}

TEST_F(RefreshOneTest, GivenSources) {
  // Setting an icon address fetches at once and pins; clearing it discovers again.
  net.files["https://cdn.example/g.gif"] = kGif;
  auto o = run(stored(kNow - 1), kNow, "https://cdn.example/g.gif");
  ASSERT_TRUE(o && o->update);
  EXPECT_TRUE(o->entry.pinned);
  EXPECT_TRUE(o->update->force);
  EXPECT_EQ(o->entry.mime, "image/gif");
  o = run(o->entry, kNow + 1);
  ASSERT_TRUE(o && o->update);
  EXPECT_FALSE(o->entry.pinned);
  EXPECT_TRUE(o->update->force);
  EXPECT_EQ(o->entry.src, kIconUrl);

  // A data: source: decoded, announced inlined, no download.
  net.take();
  std::string data = icon_data_url("image/png", kPng2);
  o = run(std::nullopt, kNow, data);
  ASSERT_TRUE(o && o->update);
  EXPECT_TRUE(o->update->inlined);
  EXPECT_TRUE(net.take().empty());
  // An undecodable one keeps the old icon and records the source.
  IconEntry old = stored(kNow - 5);
  o = run(old, kNow, "data:image/png;base64,@@");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->update);
  EXPECT_EQ(o->entry.sha, old.sha);
  EXPECT_EQ(o->entry.src, "data:image/png;base64,@@");
  EXPECT_EQ(o->entry.at, kNow);
  // A failed download leaves the entry as it is (so `at` stays).
  EXPECT_FALSE(run(stored(kNow - 400), kNow, "https://cdn.example/missing.png"));
  EXPECT_FALSE(run(std::nullopt, kNow, "-o"));
  net.pages.clear();
  EXPECT_FALSE(run(stored(kNow - 400), kNow));  // no page
}

TEST_F(RefreshOneTest, LocalFiles) {
  spit(dir.path() / "local.png", kPng);
  const std::string ref = (dir.path() / "local.png").string();
  auto o = run(std::nullopt, kNow, ref);
  ASSERT_TRUE(o && o->update);
  EXPECT_TRUE(o->update->force);
  EXPECT_FALSE(o->update->inlined);
  EXPECT_TRUE(o->entry.pinned);
  EXPECT_TRUE(net.take().empty());
  // Unchanged: only `at` renews, read again on every run (no gate).
  o = run(IconEntry{o->entry.sha, o->entry.mime, o->entry.src, kNow, true}, kNow + 10, ref);
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->update);
  EXPECT_EQ(o->entry.at, kNow + 10);
  // Changed bytes announce with force.
  spit(dir.path() / "local.png", kPng2);
  auto changed = run(o->entry, kNow + 20, ref);
  ASSERT_TRUE(changed && changed->update);
  EXPECT_EQ(changed->entry.sha, icon_file_hash(kPng2));
  EXPECT_TRUE(run(std::nullopt, kNow, " icons/" + std::string("x.png")) == std::nullopt);  // missing
}

TEST(RefreshJobsTest, JobsAndChunks) {
  Item site;
  site.id = "1";
  site.url = "https://a.example/";
  site.icon = " https://cdn.example/a.png";
  Item run_item;
  run_item.id = "2";
  run_item.icon = "https://cdn.example/r.png";
  auto jobs = build_icon_jobs({"https://A.EXAMPLE", "https://a.example/", "", "icons/x.png", "http://localhost:5000/"},
                              {site, run_item}, {{"2", "http://localhost:5000"}});
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].url, "https://A.EXAMPLE");  // the first text of a key wins
  EXPECT_EQ(jobs[0].icon_override.value_or(""), " https://cdn.example/a.png");  // as stored
  EXPECT_EQ(jobs[1].icon_override.value_or(""), "https://cdn.example/r.png");  // through the run's address
  EXPECT_EQ(refresh_chunk_sizes(10), (std::vector<size_t>{3, 3, 3, 1}));
  EXPECT_EQ(refresh_chunk_sizes(5), (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(refresh_chunk_sizes(1), (std::vector<size_t>{1}));
  EXPECT_TRUE(refresh_chunk_sizes(0).empty());
  EXPECT_EQ(redact_key("https://user:pw@a.example/"), "https://***@a.example/");
  EXPECT_EQ(redact_key("https://a.example/x@y"), "https://a.example/x@y");
}

TEST(RefreshRunTest, RunMergesAndAnnouncesInOrder) {
  TempDir dir;
  ScriptedNet net;
  std::vector<IconJob> jobs;
  for (int i = 0; i < 10; ++i) {
    std::string site = "https://s" + std::to_string(i) + ".example/";
    net.pages[site] = PageFetch{"<link rel=icon href=/i.png>", site};
    net.files[site + "i.png"] = kPng + std::to_string(i);
    jobs.push_back(IconJob{site, site, std::nullopt});
  }
  spit(dir.path() / "icons.json", R"({"https://other.example/":{"sha":"0011223344556677"}})");
  std::vector<IconUpdate> updates;
  RunOptions ro;
  ro.config = dir.path();
  ro.net = &net;
  ro.now = [] { return kNow; };
  ro.announce = [&](const IconUpdate& u) {
    // Announced after the write: the file already holds the site.
    EXPECT_TRUE(load_icons_json(dir.path()).count(u.url)) << u.url;
    updates.push_back(u);
  };
  EXPECT_EQ(run_icon_refresh(jobs, ro), 10u);
  EXPECT_EQ(updates.size(), 10u);
  EXPECT_EQ(load_icons_json(dir.path()).size(), 11u);
  EXPECT_EQ(to_json_text(IconUpdate{"u", "h", "d", true, false}),
            R"({"url":"u","hash":"h","data":"d","force":true,"inlined":false})");
  // A second run inside the gate asks nothing and announces nothing.
  net.take();
  updates.clear();
  EXPECT_EQ(run_icon_refresh(jobs, ro), 0u);
  EXPECT_TRUE(net.take().empty());
  EXPECT_TRUE(updates.empty());
}

}  // namespace
}  // namespace tavix::icon

// The check and the state: update.json after each event, what ensure_loaded
// drops, the push throttle, one check at a time.
#include <gtest/gtest.h>

#include "rig.h"
#include "support/fake_clock.h"

namespace tavix::updater {
namespace {
using namespace testing;

// Reads the state back from disk, so tests see what was really written and not what the updater
// holds in memory. It uses EXPECT because ASSERT cannot return from a function with a result; on
// bad JSON the caller gets an empty state and goes on.
Persisted read_persisted(const fs::path& file) {
  auto r = read_file(file);
  EXPECT_EQ(r.status, ReadStatus::Ok) << file;
  auto p = read_json_text<Persisted>(r.bytes);
  EXPECT_TRUE(p.ok()) << r.bytes;
  return p.ok() ? *p : Persisted{};
}

TEST(UpdateCheck, RequestCarriesItsThreeParameters) {
  Rig rig;
  ASSERT_TRUE(rig.server.ok());
  // The surrounding blanks and trailing slashes must be gone before the path is added, or the
  // request would not arrive at "/api/update".
  rig.server_pref = "  " + rig.server.url() + "///  ";
  rig.answer({{"latest", "0.3.7"}});
  rig.check();
  auto reqs = rig.server.requests("/api/update");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["query"], "current=0.3.7&channel=stable&lang=zh");
  auto st = rig.up->snapshot();
  EXPECT_EQ(st.latest, "0.3.7");
  EXPECT_EQ(st.checkedAt, 1700000000123u);
  EXPECT_EQ(st.error, "");
  // An answer with only "latest" offers nothing to install.
  EXPECT_FALSE(st.info);
}

TEST(UpdateCheck, TwoChecksAtOnceMakeOneRequest) {
  Rig rig;
  // The delay keeps the first check open long enough for the second start to fall inside it.
  rig.server.route("GET /api/update", {{"body", R"({"latest":"0.3.7"})"}, {"delay", 0.5}});
  rig.up->start_update_check();
  std::size_t pushes = rig.push_count();
  rig.up->start_update_check();  // while the first one runs: nothing, no push
  EXPECT_EQ(rig.push_count(), pushes);
  rig.wait_check();
  EXPECT_EQ(rig.server.requests("/api/update").size(), 1u);
  // Forced pushes: the start and the end.
  auto seen = rig.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].checking);
  EXPECT_FALSE(seen[1].checking);
}

// update.json after each event of a check.
TEST(UpdateCheck, FileAfterEachEvent) {
  Rig rig;
  rig.offer("0.3.8", rig.server.url() + "/i", 0, "ab");
  rig.check();
  Persisted p = read_persisted(rig.json_file());
  ASSERT_TRUE(p.info);
  EXPECT_EQ(p.info->version, "0.3.8");
  EXPECT_EQ(p.latest, "0.3.8");
  EXPECT_EQ(p.checkedAt, 1700000000123u);
  // The file is pretty-printed with two spaces.
  EXPECT_NE(read_file(rig.json_file()).bytes.find("\n  \"info\": {"), std::string::npos);

  // A failed check keeps everything and sets the error; the file is rewritten.
  fs::remove(rig.json_file());
  rig.server.route("GET /api/update", {{"body", "<html>oops</html>"}, {"type", "text/html"}});
  rig.check();
  auto st = rig.up->snapshot();
  // rfind with position 0 tests for a prefix; the parser's own words after the colon are left
  // open.
  EXPECT_EQ(st.error.rfind("服务器返回的不是有效 JSON：", 0), 0u) << st.error;
  ASSERT_TRUE(st.info);
  EXPECT_EQ(read_persisted(rig.json_file()).info->version, "0.3.8");

  // The next successful check clears the error.
  rig.offer("0.3.8", rig.server.url() + "/i2", 0, "ab");
  rig.check();
  EXPECT_EQ(rig.up->snapshot().error, "");
  // The version is the same but the address is new, and the new one is taken over.
  EXPECT_EQ(rig.up->snapshot().info->url, rig.server.url() + "/i2");

  // A refused server: the curl text, the state kept.
  rig.server_pref = "http://127.0.0.1:1";
  rig.check();
  EXPECT_EQ(rig.up->snapshot().error, "连不上服务器");
  EXPECT_TRUE(rig.up->snapshot().info);
}

TEST(UpdateCheck, SameOfferKeepsThePathAnotherDropsIt) {
  Rig rig;
  fs::create_directories(rig.updates());
  auto file = rig.updates() / "TavixDock-0.3.8-setup";
  std::ofstream(file) << "#!/bin/sh\n";
  Persisted p;
  p.info = Release{"0.3.8", "", rig.server.url() + "/i", 0, "", ""};
  p.path = file.string();
  // Has to be on disk before ensure_loaded, which reads the file only once.
  ASSERT_TRUE(write_file_atomic(rig.json_file(), write_pretty(p)).ok());
  rig.up->ensure_loaded();
  EXPECT_EQ(rig.up->snapshot().path, file.string());

  // The same version and address as the stored offer, so the downloaded file still belongs to it.
  rig.offer("0.3.8", rig.server.url() + "/i", 0, "");
  rig.check();
  EXPECT_EQ(read_persisted(rig.json_file()).path, file.string());

  rig.offer("0.3.9", rig.server.url() + "/j", 0, "");
  rig.check();
  EXPECT_EQ(read_persisted(rig.json_file()).path, "");
  EXPECT_EQ(read_persisted(rig.json_file()).info->version, "0.3.9");

  // An offer that vanishes drops it too.
  rig.answer({{"update", nullptr}, {"latest", "0.3.7"}});
  rig.check();
  Persisted after = read_persisted(rig.json_file());
  EXPECT_FALSE(after.info);
  EXPECT_EQ(after.latest, "0.3.7");
}

TEST(UpdateState, EnsureLoadedDropsWhatNoLongerHolds) {
  struct Row {
    const char* name;
    std::string file;  // update.json's bytes
    bool keep_info;
    bool keep_path;
  };
  tavix::testing::TempDir files;
  auto installer = files / "setup";
  std::ofstream(installer) << "x";
  // The values of `latest` and `checkedAt` are independent of the offer, so `latest` shows whether
  // the file was parsed even when the offer is dropped.
  auto doc = [&](const char* version, const std::string& path) {
    Persisted p;
    p.info = Release{version, "", "https://x/i", 0, "", ""};
    p.path = path;
    p.latest = "9";
    p.checkedAt = 5;
    return write_pretty(p);
  };
  // The running version is 0.3.7. An offer that is not newer goes together with its path, even
  // though the installer exists; a missing installer costs only the path.
  for (const Row& r : {Row{"newer, file there", doc("0.3.8", installer.string()), true, true},
                       Row{"newer, file gone", doc("0.3.8", (files / "gone").string()), true, false},
                       Row{"the running version", doc("0.3.7", installer.string()), false, false},
                       Row{"an older one", doc("0.2", installer.string()), false, false},
                       Row{"byte-order mark", "\xEF\xBB\xBF" + doc("0.3.8", installer.string()), false, false},
                       Row{"trailing bytes", doc("0.3.8", installer.string()) + "x", false, false}}) {
    // A new rig for each row, because an updater loads its file just once.
    Rig rig;
    fs::create_directories(rig.config());
    ASSERT_TRUE(write_file_atomic(rig.json_file(), r.file).ok());
    auto st = rig.up->get_update();
    EXPECT_EQ(st.info.has_value(), r.keep_info) << r.name;
    EXPECT_EQ(!st.path.empty(), r.keep_path) << r.name;
    // Worked out from the row's name, so renaming a row can change what is expected. A file that
    // parses keeps its "9" even when the offer is dropped for its version; one with a byte-order
    // mark or trailing bytes is refused whole and leaves `latest` empty.
    bool readable = r.keep_info || std::string(r.name).find("version") != std::string::npos ||
                    std::string(r.name).find("older") != std::string::npos;
    EXPECT_EQ(st.latest, readable ? "9" : "") << r.name;
    // Only read: what was dropped stays in the file until the next write.
    EXPECT_EQ(read_file(rig.json_file()).bytes, r.file) << r.name;
    // Loading alone tells the panels nothing.
    EXPECT_EQ(rig.push_count(), 0u) << r.name;
  }
}

TEST(UpdateState, LoadedOncePerProcess) {
  Rig rig;
  fs::create_directories(rig.config());
  Persisted p;
  p.latest = "1";
  ASSERT_TRUE(write_file_atomic(rig.json_file(), write_pretty(p)).ok());
  EXPECT_EQ(rig.up->get_update().latest, "1");
  // Changed behind the updater's back: the state in memory keeps winning over the file.
  p.latest = "2";
  ASSERT_TRUE(write_file_atomic(rig.json_file(), write_pretty(p)).ok());
  EXPECT_EQ(rig.up->get_update().latest, "1");
}

TEST(UpdatePush, ThrottleOnTheInjectedClock) {
  // Declared before the rig, which keeps a pointer to it, and so destroyed after it.
  tavix::testing::FakeClock clock;
  Rig rig(false, [&](UpdaterDeps& d) { d.clock = &clock; });
  rig.up->push_update_status(false);  // the first is never held back
  EXPECT_EQ(rig.push_count(), 1u);
  clock.sleep_for(std::chrono::milliseconds(100));
  rig.up->push_update_status(false);
  // The push is dropped, not put off: once the 150 ms are over the count is 2 and not 3.
  EXPECT_EQ(rig.push_count(), 1u);
  clock.sleep_for(std::chrono::milliseconds(50));  // 150 ms after the last sent
  rig.up->push_update_status(false);
  EXPECT_EQ(rig.push_count(), 2u);
  rig.up->push_update_status(true);  // forced: always
  rig.up->push_update_status(true);
  EXPECT_EQ(rig.push_count(), 4u);
  // No time has passed since the forced pushes, so this one is held back.
  rig.up->push_update_status(false);  // a forced push counts as the last one
  EXPECT_EQ(rig.push_count(), 4u);
  auto st = rig.seen().back();
  EXPECT_EQ(st.current, "0.3.7");
}

TEST(UpdateCheck, StartupCheckAfterTheDelay) {
  Rig rig(false, [](UpdaterDeps& d) { d.startup_delay = std::chrono::milliseconds(200); });
  rig.answer({{"latest", "0.3.7"}});
  // Taken before the call, so the time measured cannot come out shorter than the delay.
  auto t0 = std::chrono::steady_clock::now();
  rig.up->spawn_startup_update_check();
  // The call returns without waiting, and no request has gone out yet.
  EXPECT_EQ(rig.server.requests("/api/update").size(), 0u);
  ASSERT_TRUE(eventually([&] { return rig.server.requests("/api/update").size() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace tavix::updater

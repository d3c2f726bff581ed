// sync.json: time stamps, reading, the page's status reports, local stamps
// and the "updatedAt" the dock page compares with the server's.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "../store/store_fixture.h"
#include "sync/sync_meta.h"

namespace tavix::sync {
namespace {
using store::testing::slurp;
using store::testing::spit;

TEST(SyncTimeTest, CalendarDatesAreExact) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
      {1709251199, "2024-02-29T23:59:59+00:00"},
      {1735689599, "2024-12-31T23:59:59+00:00"},
      {1735689600, "2025-01-01T00:00:00+00:00"},
      {4107587696, "2100-03-01T12:34:56+00:00"},
      {-1, ""},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_rfc3339(secs), text) << secs;
  EXPECT_EQ(now_rfc3339().size(), 25u);
}

class SyncMetaTest : public ::testing::Test {
 protected:
  std::filesystem::path cfg() const { return dir.path(); }
  tavix::testing::TempDir dir;
  RankedMutex lock_{LockRank::SyncMetaFile};  // the file's owner's, as the item store's in the program
};

TEST_F(SyncMetaTest, ReadingTable) {
  SyncMeta connected;
  connected.status = "connected";
  SyncMeta positional;
  positional.updatedAt = "u";
  positional.serverRev = 3;
  const std::pair<const char*, SyncMeta> cases[] = {
      {R"({"status":"connected"})", connected},
      {R"({"status":"connected","other":[1]})", connected},
      {R"(["u",3])", positional},
      {R"({"status":"a","status":"b"})", {}},
      {R"({"peers":1.5})", {}},
      {R"({"peers":"2"})", {}},
      {"\xEF\xBB\xBF{\"status\":\"connected\"}", {}},
      {"{\"status\":\"\xFF\"}", {}},
      {"", {}},
  };
  EXPECT_EQ(load_sync_meta(cfg()), SyncMeta{});
  for (const auto& [text, want] : cases) {
    spit(sync_path(cfg()), text);
    EXPECT_EQ(load_sync_meta(cfg()), want) << text;
  }
}

TEST_F(SyncMetaTest, StatusReportsReplaceOnlyWhatTheyCarry) {
  spit(sync_path(cfg()), R"({"updatedAt":"U","serverRev":7,"lastSyncAt":"L","peers":2,"status":"connected","error":""})");
  SyncMetaPatch off;
  off.status = "off";
  off.error = "";
  off.peers = 0;
  SyncMeta m = set_sync_meta(cfg(), lock_, off);
  EXPECT_EQ(m.serverRev, 7);
  EXPECT_EQ(m.lastSyncAt, "L");
  EXPECT_EQ(m.status, "off");
  EXPECT_EQ(slurp(sync_path(cfg())),
            "{\n  \"updatedAt\": \"U\",\n  \"serverRev\": 7,\n  \"lastSyncAt\": \"L\",\n  \"peers\": 0,\n"
            "  \"status\": \"off\",\n  \"error\": \"\"\n}");
  SyncMetaPatch clear;
  clear.lastSyncAt = "";
  EXPECT_EQ(set_sync_meta(cfg(), lock_, clear).lastSyncAt, "");
  EXPECT_EQ(set_sync_meta(cfg(), lock_, {}), load_sync_meta(cfg()));
}

TEST_F(SyncMetaTest, DamagedFileIsKeptAsideBeforeAWrite) {
  spit(sync_path(cfg()), "\xEF\xBB\xBF{}");
  SyncMetaPatch p;
  p.status = "connecting";
  EXPECT_EQ(set_sync_meta(cfg(), lock_, p).status, "connecting");
  EXPECT_EQ(slurp(cfg() / "sync.json.bad"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(load_sync_meta(cfg()).status, "connecting");
}

TEST_F(SyncMetaTest, LocalStampOnlyWithASyncKey) {
  touch_sync_meta(cfg(), lock_, "");
  EXPECT_FALSE(std::filesystem::exists(sync_path(cfg())));
  spit(sync_path(cfg()), R"({"serverRev":4,"status":"connected"})");
  touch_sync_meta(cfg(), lock_, "k");
  SyncMeta m = load_sync_meta(cfg());
  EXPECT_EQ(m.updatedAt.size(), 25u);
  EXPECT_EQ(m.serverRev, 4);
  EXPECT_EQ(m.status, "connected");
}

TEST_F(SyncMetaTest, UpdatedAtReported) {
  // Nothing at all: six defaults.
  EXPECT_EQ(get_sync_meta(cfg()), SyncMeta{});
  // A machine that never exchanged state: the age of items.json does not
  // count, so the first decision never prefers it over the server.
  spit(cfg() / "items.json", "[]");
  struct utimbuf t {1709251199, 1709251199};
  ASSERT_EQ(::utime((cfg() / "items.json").c_str(), &t), 0);
  EXPECT_EQ(get_sync_meta(cfg()).updatedAt, "");
  EXPECT_EQ(sync_updated_at(cfg()), "2024-02-29T23:59:59+00:00");  // what a push carries
  // After an exchange the file's time stands in for a missing stamp.
  spit(sync_path(cfg()), R"({"lastSyncAt":"2024-01-01T00:00:00+00:00"})");
  EXPECT_EQ(get_sync_meta(cfg()).updatedAt, "2024-02-29T23:59:59+00:00");
  // A stored stamp is reported as it is.
  spit(sync_path(cfg()), R"({"updatedAt":"whatever"})");
  EXPECT_EQ(get_sync_meta(cfg()).updatedAt, "whatever");
}

TEST(DeviceNameTest, Table) {
  EXPECT_EQ(device_name("  Desk 1 \t"), "Desk 1");
  EXPECT_EQ(device_name("   "), "TavixDock");
  EXPECT_EQ(device_name(std::string("\xff")), "TavixDock");  // not UTF-8
  EXPECT_FALSE(device_name(std::nullopt).empty());  // the host name
}

}  // namespace
}  // namespace tavix::sync

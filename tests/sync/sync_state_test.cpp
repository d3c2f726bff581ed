// The snapshot sent to the sync server and the apply of a state it sent.
#include <sys/stat.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../store/store_fixture.h"
#include "icon/cache.h"
#include "sync/sync_meta.h"
#include "sync/sync_state.h"
#include "support/picture_bombs.h"
#include "text/base64.h"

namespace tavix::sync {
namespace {
using icon::load_icons_json_value;
using icon::save_icons_json_value;
using icon::write_icon_file;
using nlohmann::json;
std::string icon_hash(std::string_view b) { return icon::icon_file_hash(b); }
using store::testing::make_item;
using store::testing::slurp;
using store::testing::spit;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
const std::string kGif = "GIF89a-frame";
const std::string kSvg = "\xEF\xBB\xBF \n\t<svg xmlns='http://www.w3.org/2000/svg'/>";

class SyncStateTest : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.create_window({.label = "dock"}).ok());
    spit(items_json(), R"([{"id":"old","name":"Old","url":"https://old.example/"}])");
  }
  std::pair<std::string, std::string> blob(const std::string& bytes) { return {icon_hash(bytes), text::base64_encode(bytes)}; }
  ApplyInput input(std::vector<Item> items, std::vector<std::pair<std::string, std::string>> blobs = {}) {
    return ApplyInput{std::move(items), json{{"https://a.example/", {{"sha", icon_hash(kPng)}}}}, std::move(blobs),
                      "2024-05-01T10:00:00+00:00"};
  }
};

TEST_F(SyncStateTest, SnapshotTable) {
  store::ItemStore st(options());
  auto s = get_sync_state(st, state, {}, "Desk 1");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->items.size(), 1u);
  EXPECT_EQ(s->icons, json::object());  // no icons.json
  EXPECT_TRUE(s->blobs.empty());
  EXPECT_EQ(s->device, "Desk 1");
  EXPECT_EQ(s->updatedAt.size(), 25u);  // from items.json's time

  ASSERT_TRUE(write_icon_file(cfg(), icon_hash(kPng), kPng).ok());
  spit(cfg() / "icons.json", "[1,2]");
  std::string h = icon_hash(kPng), upper = h;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  s = get_sync_state(st, state, {h, h, upper, h.substr(1), "ffffffffffffffff", "../items.json"}, "Desk 1");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->icons, json::array({1, 2}));
  // A hash asked for in capitals names the same file and is answered under the text asked with.
  EXPECT_EQ(s->blobs, (std::map<std::string, std::string>{{h, text::base64_encode(kPng)},
                                                          {upper, text::base64_encode(kPng)}}));
  std::string text = to_json_text(*s);
  EXPECT_EQ(text.rfind("{\"items\":[{", 0), 0u) << text;  // members in declaration order
  json j = json::parse(text);
  EXPECT_EQ(j.size(), 5u);
  EXPECT_LT(text.find("\"icons\":"), text.find("\"blobs\":"));
  EXPECT_LT(text.find("\"updatedAt\":"), text.find("\"device\":"));
  EXPECT_EQ(j["blobs"][h], text::base64_encode(kPng));
  EXPECT_EQ(j["items"][0]["id"], "old");
  EXPECT_EQ(j["items"][0].size(), 19u);
}

TEST_F(SyncStateTest, ApplyMatrix) {
  store::ItemStore st(options());
  ASSERT_TRUE(st.upsert_item(ctx(), make_item("mine", "Mine"), Actor::User).ok());
  EXPECT_EQ(history.size(), 1u);
  calls.take();
  shell.run_posted();
  size_t emits = shell.emits().size();

  std::string upper = icon_hash(kGif);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
  Item bad_remote = make_item("r", "R");
  bad_remote.kind = "remote";
  Item bare = make_item("keep", "Keep", "keep.example");
  std::vector<std::pair<std::string, std::string>> blobs = {
      blob(kPng),
      blob(kSvg),
      {icon_hash(kGif), "***"},                        // not base64
      {upper, text::base64_encode(kGif)},                    // the hash in capitals: the same file
      {icon_hash("plain"), text::base64_encode("plain")},   // not an image
      {icon_hash(kPng) == "0000000000000000" ? "1" : "0000000000000000", text::base64_encode(kPng)},  // wrong hash
      {"../../evil", text::base64_encode(kPng)},             // never a path
  };
  std::string before = slurp(items_json());
  auto r = apply_sync_state(st, ctx(), input({bare, bad_remote, make_item("mine", "Mine")}, blobs));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->blobs, 3u);
  EXPECT_EQ(r->dropped, 4u);
  // The remote item without a host fails normalisation and is kept as it
  // came: dropping it would let the next local push delete it everywhere.
  EXPECT_EQ(r->items, 3u);
  EXPECT_EQ(to_json_text(*r), R"({"items":3,"blobs":3,"dropped":4})");
  // This machine never synced and held its own items: they are kept beside.
  EXPECT_EQ(slurp(cfg() / "items.json.presync"), before);

  EXPECT_EQ(slurp(cfg() / "icons" / icon_hash(kPng)), kPng);
  EXPECT_EQ(slurp(cfg() / "icons" / icon_hash(kSvg)), kSvg);
  EXPECT_EQ(slurp(cfg() / "icons" / icon_hash(kGif)), kGif);
  EXPECT_FALSE(std::filesystem::exists(cfg() / "icons" / upper));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cfg() / "icons"), {}), 3);
  EXPECT_EQ(json::parse(slurp(cfg() / "icons.json"))["https://a.example/"]["sha"], icon_hash(kPng));

  EXPECT_EQ(ids(), (std::vector<std::string>{"keep", "r", "mine"}));
  EXPECT_EQ(state.items()[1].kind, "remote");
  EXPECT_EQ(state.items()[0].url, "https://keep.example/");  // normalised like a local edit
  EXPECT_EQ(ids_on_disk(), ids());
  EXPECT_EQ(history.size(), 0u);  // another machine's state is not undone into

  // Items that vanished have their windows closed and runs stopped; nothing
  // else is told, and the change is not announced as a local one.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"close:old", "drop:old", "phone"}));
  EXPECT_EQ(shell.emits().size(), emits);
  shell.run_posted();
  // The dock is handed the stored list (normalised, as list_items gives it)
  // with its refresh, so it does not read the list back.
  auto evals = shell.evals("dock");
  ASSERT_FALSE(evals.empty());
  const std::string head = "window.__dockRefresh && window.__dockRefresh(";
  ASSERT_EQ(evals.back().rfind(head, 0), 0u) << evals.back().substr(0, 80);
  ASSERT_EQ(evals.back().back(), ')');
  EXPECT_EQ(evals.back().substr(head.size(), evals.back().size() - head.size() - 1), write_compact(state.items()));

  SyncMeta m = load_sync_meta(cfg());
  EXPECT_EQ(m.updatedAt, "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(m.lastSyncAt.size(), 25u);
}

TEST_F(SyncStateTest, EmptyStampKeepsTheStoredOneAndAnEmptyListEmptiesTheDock) {
  spit(sync_path(cfg()), R"({"updatedAt":"2020-01-01T00:00:00+00:00"})");
  store::ItemStore st(options());
  auto in = input({});
  in.updatedAt = "";
  auto r = apply_sync_state(st, ctx(), in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->items, 0u);
  EXPECT_EQ(slurp(items_json()), "[]");
  SyncMeta m = load_sync_meta(cfg());
  EXPECT_EQ(m.updatedAt, "2020-01-01T00:00:00+00:00");
  EXPECT_FALSE(m.lastSyncAt.empty());
}

// An apply to one store waits for nothing another store on another folder
// holds: the lock is the store's own.
TEST_F(SyncStateTest, AppliesToStoresOnTwoFoldersDoNotWaitForEachOther) {
  store::ItemStore mine(options());
  store::StoreOptions o = options();
  o.config_dir = dir.path() / "other";
  History other_history;
  o.history = &other_history;
  store::ItemStore other(std::move(o));
  AppState other_state;
  std::future<bool> applied;  // declared first: on a failure the lock goes before the wait for it
  std::lock_guard busy(mine.peer_apply_lock());  // an apply to this store in progress
  applied = std::async(std::launch::async, [&] {
    return apply_sync_state(other, store::Ctx{other_state, &shell}, input({make_item("n", "N")})).ok();
  });
  ASSERT_EQ(applied.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(applied.get());
  EXPECT_EQ(other_state.items().size(), 1u);
}

TEST_F(SyncStateTest, AStoredBlobIsNotWrittenAgainAndADamagedOneIsRepaired) {
  store::ItemStore st(options());
  ASSERT_TRUE(apply_sync_state(st, ctx(), input({make_item("n", "N")}, {blob(kPng), blob(kSvg)})).ok());
  const auto png = cfg() / "icons" / icon_hash(kPng);
  const auto svg = cfg() / "icons" / icon_hash(kSvg);
  // A file written again is a new file (written aside, then renamed over).
  auto inode = [](const std::filesystem::path& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 ? sb.st_ino : ino_t{0};
  };
  const ino_t png_ino = inode(png);
  ASSERT_NE(png_ino, ino_t{0});
  spit(svg, "damaged");
  auto r = apply_sync_state(st, ctx(), input({make_item("n", "N")}, {blob(kPng), blob(kSvg)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json_text(*r), R"({"items":1,"blobs":2,"dropped":0})");
  EXPECT_EQ(inode(png), png_ino);
  EXPECT_EQ(slurp(png), kPng);
  EXPECT_EQ(slurp(svg), kSvg);
}

// A blob of a few bytes whose header claims a huge picture would be decoded
// by the dock page of every machine of the key: dropped, the rest applies.
TEST_F(SyncStateTest, BlobsClaimingHugePicturesAreDropped) {
  store::ItemStore st(options());
  const std::string gif = testing::gif_claiming(12000, 12000);
  const std::string ico = testing::ico_with_png(16000, 16000);
  const std::string edge = testing::png_claiming(1024, 1024);
  auto r = apply_sync_state(st, ctx(), input({make_item("n", "N")}, {blob(gif), blob(ico), blob(edge)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json_text(*r), R"({"items":1,"blobs":1,"dropped":2})");
  EXPECT_FALSE(std::filesystem::exists(cfg() / "icons" / icon_hash(gif)));
  EXPECT_FALSE(std::filesystem::exists(cfg() / "icons" / icon_hash(ico)));
  EXPECT_EQ(slurp(cfg() / "icons" / icon_hash(edge)), edge);
}

TEST_F(SyncStateTest, TwoItemsOfOneIdAreBothStored) {
  store::ItemStore st(options());
  ASSERT_TRUE(apply_sync_state(st, ctx(), input({make_item("d", "1"), make_item("d", "2")})).ok());
  ASSERT_EQ(state.items().size(), 2u);
  EXPECT_EQ(state.items()[1].name, "2");
}

TEST_F(SyncStateTest, FailuresStopWhereTheyHappen) {
  store::ItemStore st(options());
  // icons.json cannot be written (a folder has its name): the new icon files
  // stay, the items and sync.json do not change.
  std::filesystem::create_directories(cfg() / "icons.json");
  auto r = apply_sync_state(st, ctx(), input({make_item("n", "N")}, {blob(kPng)}));
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(std::filesystem::exists(cfg() / "icons" / icon_hash(kPng)));
  EXPECT_EQ(ids(), std::vector<std::string>{"old"});
  EXPECT_FALSE(std::filesystem::exists(sync_path(cfg())));

}

TEST_F(SyncStateTest, IconsOfAnotherFormKeepTheLocalFileAndTheRestApplies) {
  store::ItemStore st(options());
  const std::string local = "{\n  \"https://a.example/\": {\n    \"sha\": \"0011223344556677\"\n  }\n}";
  for (json icons : {json::array({1}), json("text"), json{{"https://b.example/", 5}},
                     json{{"https://b.example/", {{"sha", 5}}}}, json{{"https://b.example/", json::array({"a", "b", "c", 1, true, 6})}}}) {
    SCOPED_TRACE(icons.dump().substr(0, 60));
    spit(cfg() / "icons.json", local);
    auto in = input({make_item("n", "N")}, {blob(kPng)});
    in.icons = icons;
    auto r = apply_sync_state(st, ctx(), in);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dropped, 1u);
    EXPECT_EQ(slurp(cfg() / "icons.json"), local);
    EXPECT_TRUE(std::filesystem::exists(cfg() / "icons" / icon_hash(kPng)));
    EXPECT_EQ(ids(), std::vector<std::string>{"n"});
  }
  // Unknown members are skipped: the stored entry has the five keys, so a
  // deep value cannot reach the file.
  std::string deep = R"({"https://b.example/":{"sha":"1","x":)" + std::string(200, '[') + std::string(200, ']') + "}}";
  auto in = input({make_item("n", "N")});
  in.icons = json::parse(deep, nullptr, true, false);
  ASSERT_TRUE(apply_sync_state(st, ctx(), in).ok());
  json stored = json::parse(slurp(cfg() / "icons.json"));
  EXPECT_EQ(stored["https://b.example/"], (json{{"sha", "1"}, {"mime", ""}, {"src", ""}, {"at", 0}, {"pinned", false}}));
  EXPECT_EQ(stored["https://a.example/"]["sha"], "0011223344556677");  // merged, not replaced
}

TEST_F(SyncStateTest, IconsJsonIsReadStrictly) {
  // A byte-order mark is not skipped; a value past the nesting limit is not read.
  spit(cfg() / "icons.json", "\xEF\xBB\xBF{\"https://a.example/\":{\"sha\":\"1\"}}");
  EXPECT_EQ(load_icons_json_value(cfg()), json::object());
  spit(cfg() / "icons.json", std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(load_icons_json_value(cfg()), json::object());
  // Written over, the unreadable file is kept aside first.
  ASSERT_TRUE(save_icons_json_value(cfg(), json{{"https://a.example/", {{"sha", "2"}}}}).ok());
  EXPECT_EQ(json::parse(slurp(cfg() / "icons.json"))["https://a.example/"]["sha"], "2");
  EXPECT_EQ(slurp(cfg() / "icons.json.bad"), std::string(128, '[') + std::string(128, ']'));
}

TEST_F(SyncStateTest, FirstApplyKeepsTheListBesideOnlyWhenItIsTheUsersOwn) {
  // Already synced once: nothing is copied.
  {
    spit(sync_path(cfg()), R"({"lastSyncAt":"2024-01-01T00:00:00+00:00"})");
    store::ItemStore st(options());
    ASSERT_TRUE(apply_sync_state(st, ctx(), input({make_item("n", "N")})).ok());
    EXPECT_FALSE(std::filesystem::exists(cfg() / "items.json.presync"));
  }
  // Two first applies in a row never replace the earlier copy.
  std::filesystem::remove(sync_path(cfg()));
  spit(items_json(), R"([{"id":"a","name":"A"}])");
  for (int i = 0; i < 2; ++i) {
    AppState fresh;
    store::ItemStore st(options());
    std::filesystem::remove(sync_path(cfg()));
    ASSERT_TRUE(apply_sync_state(st, store::Ctx{fresh, nullptr}, input({make_item("n", "N")})).ok());
  }
  EXPECT_EQ(slurp(cfg() / "items.json.presync"), R"([{"id":"a","name":"A"}])");
  EXPECT_TRUE(std::filesystem::exists(cfg() / "items.json.presync.1"));
}

TEST_F(SyncStateTest, SyncCommandHandsOverToTheDockPage) {
  EXPECT_TRUE(sync_command(&shell, "push").ok());
  EXPECT_TRUE(sync_command(&shell, "pull").ok());
  EXPECT_EQ(sync_command(&shell, "Push").error(), "未知的同步指令: Push");
  shell.run_posted();
  auto evals = shell.evals("dock");
  ASSERT_EQ(evals.size(), 2u);
  EXPECT_EQ(evals[0], "window.__syncForce && window.__syncForce('push')");
  EXPECT_EQ(evals[1].size(), 48u);
  platform::FakeShell empty;
  EXPECT_EQ(sync_command(&empty, "pull").error(), "dock 窗口没有运行");
}

}  // namespace
}  // namespace tavix::sync

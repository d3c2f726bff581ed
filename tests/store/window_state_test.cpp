// settings.json and window_state.json: defaults, merges, and the start-up
// migration of address-keyed geometry.
#include "core/log.h"
#include "store/window_state.h"
#include "store_fixture.h"

namespace tavix::store {
namespace {
using testing::make_item;
using testing::slurp;
using testing::spit;

class WindowStateTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // The sink writes into this fixture's own vector, so TearDown has to unhook it before the
    // members are destroyed.
    set_log_sink([this](std::string_view l) { logged.emplace_back(l); });
  }
  void TearDown() override { set_log_sink(nullptr); }
  std::vector<std::string> logged;
  RankedMutex lock_{LockRank::WindowStateFile};  // the file's owner's, as the item store's in the program
};

// Only x varies, which lets a test tell by one number which entry ended up under a key.
SavedGeom geom(int x) {
  SavedGeom g;
  g.x = x;
  g.w = 800;
  g.h = 600;
  return g;
}

TEST_F(WindowStateTest, DockSettingsDefaultsAndRoundTrip) {
  EXPECT_EQ(load_dock_settings(cfg()), DockSettings{});
  // In turn: no edge, not JSON at all, an edge value that isn't accepted, and a repeated key. Each
  // makes the whole file count as unusable, so the result equals the defaults in every field.
  const char* unusable[] = {R"({"monitor": 1})", "not json", R"({"edge":"top"})", R"({"edge":"left","edge":"left"})"};
  for (const char* text : unusable) {
    spit(settings_path(cfg()), text);
    EXPECT_EQ(load_dock_settings(cfg()), DockSettings{}) << text;
  }
  // A UTF-8 byte order mark in front of the JSON must not make the file unusable.
  spit(settings_path(cfg()), "\xEF\xBB\xBF{\"edge\":\"left\",\"monitor\":2}");
  EXPECT_EQ(load_dock_settings(cfg()).edge, DockEdge::Left);

  DockSettings s{DockEdge::Left, 1, std::array<int32_t, 4>{-1920, 0, 0, 1080}};
  ASSERT_TRUE(save_dock_settings(cfg(), s).ok());
  EXPECT_EQ(load_dock_settings(cfg()), s);
  // Compares the text itself, which pins the key order, the two-space indent and the absence of a
  // final newline.
  EXPECT_EQ(slurp(settings_path(cfg())),
            "{\n  \"edge\": \"left\",\n  \"monitor\": 1,\n  \"monitor_bounds\": [\n    -1920,\n    0,\n    0,\n    1080\n  ]\n}");
}

TEST_F(WindowStateTest, DamagedFilesAreKeptAsideBeforeAWrite) {
  // Well-formed JSON, yet without an edge it is damaged as far as settings go, so the save must
  // first copy it to the .bad name.
  spit(settings_path(cfg()), R"({"monitor": 1})");
  ASSERT_TRUE(save_dock_settings(cfg(), DockSettings{}).ok());
  EXPECT_EQ(slurp(cfg() / "settings.json.bad"), R"({"monitor": 1})");

  spit(window_state_path(cfg()), "[1,2");
  ASSERT_TRUE(merge_window_states(cfg(), lock_, {{"item:a", geom(1)}}).ok());
  EXPECT_EQ(slurp(cfg() / "window_state.json.bad"), "[1,2");
  // Nothing could be read from the broken array, so the merge starts empty and holds just the new
  // entry.
  EXPECT_EQ(load_window_states(cfg()).size(), 1u);

  // A second damage keeps the first copy and takes the next free name.
  spit(settings_path(cfg()), "{");
  ASSERT_TRUE(save_dock_settings(cfg(), DockSettings{}).ok());
  EXPECT_EQ(slurp(cfg() / "settings.json.bad"), R"({"monitor": 1})");
  EXPECT_EQ(slurp(cfg() / "settings.json.bad.1"), "{");
}

TEST_F(WindowStateTest, MergeInsertsInOrder) {
  // Merging nothing must not create the file.
  ASSERT_TRUE(merge_window_states(cfg(), lock_, {}).ok());
  EXPECT_FALSE(std::filesystem::exists(window_state_path(cfg())));
  // Entries apply in the order given, so the later "k" wins: x is 1, then 3. The next merge
  // changes "j" from 2 to 4 and must leave "k" alone.
  ASSERT_TRUE(merge_window_states(cfg(), lock_, {{"k", geom(1)}, {"j", geom(2)}, {"k", geom(3)}}).ok());
  ASSERT_TRUE(merge_window_states(cfg(), lock_, {{"j", geom(4)}}).ok());
  auto map = load_window_states(cfg());
  EXPECT_EQ(map["k"].x, 3);
  EXPECT_EQ(map["j"].x, 4);
}

TEST_F(WindowStateTest, MigrationRefilesAddressKeysUnderItems) {
  spit(items_json(), R"([{"id":"1","name":"A","url":"Example.com"},{"id":"2","name":"B","url":"https://example.com/"},
                         {"id":"3","name":"C","url":"c.org"},{"id":"4","name":"D","url":""}])");
  // Four entries become three: the example.com one moves to item:1, the c.org one moves to item:3
  // over the 9 already there, and nobody.net matches no item and stays under its address.
  ASSERT_TRUE(merge_window_states(cfg(), lock_, {{"https://example.com/", geom(1)},
                                         {"https://c.org/", geom(2)},
                                         {"item:3", geom(9)},
                                         {"https://nobody.net/", geom(5)}})
                  .ok());
  ItemStore store(options());
  migrate_window_states(cfg(), store, state);
  auto map = load_window_states(cfg());
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["item:1"].x, 1);  // the first of two items with the same address
  EXPECT_FALSE(map.count("item:2"));
  EXPECT_EQ(map["item:3"].x, 2);  // replaced by the migrated entry
  EXPECT_EQ(map["https://nobody.net/"].x, 5);
  // The count covers moved entries only, so the one left under its address isn't in it.
  EXPECT_EQ(logged, std::vector<std::string>{"[store] window state: refiled 2 entr(ies) under their icons"});

  // Run again: nothing left to move, nothing written or logged.
  logged.clear();
  auto before = slurp(window_state_path(cfg()));
  // The nobody.net entry is still keyed by address, but with no item to take it there is no change
  // to save or report.
  migrate_window_states(cfg(), store, state);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(slurp(window_state_path(cfg())), before);
}

TEST_F(WindowStateTest, MigrationWithoutGeometryReadsNothingElse) {
  ItemStore store(options());
  // With no window_state.json there is nothing to refile, so the migration must finish before it
  // asks the store for items; the checks below would notice a load through the state or the seeded
  // file.
  migrate_window_states(cfg(), store, state);
  EXPECT_FALSE(state.items_loaded());
  EXPECT_FALSE(std::filesystem::exists(items_json()));  // not even seeded
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace tavix::store

// items.json: seeding, loading, and what happens to a file that cannot be
// read or does not parse.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/log.h"
#include "store/item_norm.h"
#include "store_fixture.h"
#include "support/source_paths.h"

namespace tavix::store {
namespace {
using testing::make_item;
using testing::slurp;
using testing::spit;

class ItemsFileTest : public testing::StoreFixture {};

TEST_F(ItemsFileTest, MissingFileIsSeededAndWrittenPretty) {
  ItemStore store(options());
  auto items = store.list_items(state);
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].id, "seed-github");
  EXPECT_EQ((*items)[1].id, "seed-google");
  EXPECT_EQ(slurp(items_json()), slurp(tavix::testing::fixtures_dir() + "/store/seeds.json"));
  // The seed addresses are already in their stored form.
  for (const auto& it : *items) {
    auto n = normalize_item(it);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, it);
  }
  EXPECT_EQ(history.size(), 0u);  // loading records nothing
}

TEST_F(ItemsFileTest, ExistingFilesLoadAsWritten) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"empty array", "[]", {}},
      {"byte-order mark", "\xEF\xBB\xBF[{\"id\":\"a\",\"name\":\"A\"}]", {"a"}},
      {"same id twice", R"([{"id":"x","name":"1"},{"id":"x","name":"2"}])", {"x", "x"}},
      {"positional element", R"([["p","P"]])", {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppState st;
    History h;
    auto o = options();
    o.history = &h;
    ItemStore store(o);
    spit(items_json(), c.content);
    auto items = store.list_items(st);
    ASSERT_TRUE(items.ok()) << items.error();
    std::vector<std::string> got;
    for (const auto& it : *items) got.push_back(it.id);
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(slurp(items_json()), c.content);  // loading never rewrites
  }
  // Missing keys take their defaults.
  AppState st;
  ItemStore store(options());
  spit(items_json(), R"([{"name":"only"}])");
  auto items = store.list_items(st);
  ASSERT_TRUE(items.ok());
  Item want;
  want.name = "only";
  EXPECT_EQ((*items)[0], want);
  EXPECT_EQ((*items)[0].kind, "website");
  EXPECT_EQ((*items)[0].size, "large");
  // A lookup is exact: case and blanks count; the first of two equal ids wins.
  spit(items_json(), R"([{"id":"x","name":"1"},{"id":"x","name":"2"}])");
  AppState st2;
  ItemStore store2(options());
  EXPECT_EQ(store2.find_item(st2, "x")->name, "1");
  EXPECT_FALSE(store2.find_item(st2, "X"));
  EXPECT_FALSE(store2.find_item(st2, " x"));
}

TEST_F(ItemsFileTest, UnparsableFileGivesAnEmptyDockAndIsKeptAsideBeforeTheNextSave) {
  std::vector<std::string> logged;
  set_log_sink([&](std::string_view l) { logged.emplace_back(l); });
  const std::string bad = "{not json";
  spit(items_json(), bad);
  ItemStore store(options());
  auto items = store.list_items(state);
  ASSERT_TRUE(items.ok());
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(slurp(items_json()), bad);  // untouched until an edit
  EXPECT_FALSE(std::filesystem::exists(cfg() / "items.json.bad"));

  ASSERT_TRUE(store.upsert_item(ctx(), make_item("n", "New"), Actor::User).ok());
  EXPECT_EQ(slurp(cfg() / "items.json.bad"), bad);
  EXPECT_EQ(ids_on_disk(), std::vector<std::string>{"n"});
  // A second save does not replace the kept copy with the good file.
  ASSERT_TRUE(store.remove_item(ctx(), "n", Actor::User).ok());
  EXPECT_EQ(slurp(cfg() / "items.json.bad"), bad);
  set_log_sink(nullptr);
  bool kept_line = false;
  for (const auto& l : logged) kept_line |= l.find("[store] items.json unreadable") != std::string::npos;
  EXPECT_TRUE(kept_line);
}

TEST_F(ItemsFileTest, UnreadableFileIsAnErrorAndIsNeverSeededOver) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a folder named items.json", [&] { std::filesystem::create_directories(items_json()); }},
      {"not UTF-8", [&] { spit(items_json(), "[{\"id\":\"\xFF\",\"name\":\"x\"}]"); }},
      // Root reads past permissions: a FIFO stops every user alike.
      {"a FIFO in its place",
       [&] {
         std::filesystem::create_directories(cfg());
         ASSERT_EQ(::mkfifo(items_json().c_str(), 0600), 0);
       }},
      {"no read permission",
       [&] {
         spit(items_json(), R"([{"id":"keep","name":"Keep"}])");
         ::chmod(items_json().c_str(), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "no read permission" && ::geteuid() == 0) continue;  // root reads anyway
    std::filesystem::remove_all(cfg());
    c.make();
    AppState st;
    ItemStore store(options());
    auto items = store.list_items(st);
    ASSERT_FALSE(items.ok());
    EXPECT_FALSE(items.error().empty());
    EXPECT_FALSE(st.items_loaded());
    // Edits fail the same way and write nothing.
    Ctx c2{st, &shell};
    EXPECT_FALSE(store.upsert_item(c2, make_item("", "x"), Actor::User).ok());
    EXPECT_FALSE(std::filesystem::exists(cfg() / "items.json.bad"));
    EXPECT_EQ(history.size(), 0u);
    ::chmod(items_json().c_str(), 0644);
    // Once the file can be read, the next call loads it.
    if (std::string(c.what) == "a FIFO in its place") {
      struct stat s {};
      ASSERT_EQ(::lstat(items_json().c_str(), &s), 0);
      EXPECT_TRUE(S_ISFIFO(s.st_mode));  // left as it was
      std::filesystem::remove(items_json());
      spit(items_json(), R"([{"id":"keep","name":"Keep"}])");
    }
    if (std::string(c.what) != "a folder named items.json" && std::string(c.what) != "not UTF-8") {
      ASSERT_TRUE(store.list_items(st).ok());
      EXPECT_EQ(st.items()[0].id, "keep");
    }
  }
}

TEST_F(ItemsFileTest, FailedSeedWriteIsReportedAndRetried) {
  // The configuration folder's place is taken by a file: nothing can be written.
  spit(dir.path() / "cfg", "x");
  ItemStore store(options());
  EXPECT_FALSE(store.list_items(state).ok());
  EXPECT_FALSE(state.items_loaded());
  std::filesystem::remove(dir.path() / "cfg");
  auto items = store.list_items(state);
  ASSERT_TRUE(items.ok()) << items.error();
  EXPECT_EQ(items->size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(items_json()));
}

}  // namespace
}  // namespace tavix::store

// The shared state: one first load under concurrent first users, copy-out
// accessors, change detection of the editor hand-over, the lock order.
#include <atomic>
#include "platform/test_gate.h"
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread_checks.h"
#include "store/app_state.h"

namespace tavix {
namespace {

// Sets only the two fields these tests compare; the others keep their defaults.
Item item(std::string id, std::string name) {
  Item it;
  it.id = std::move(id);
  it.name = std::move(name);
  return it;
}

// The items can be asked for before any load: the answer is an empty list and no error, so
// items_loaded() is what tells "not loaded" from "loaded and empty".
TEST(AppStateTest, StartsEmpty) {
  AppState st;
  EXPECT_FALSE(st.items_loaded());
  EXPECT_TRUE(st.items().empty());
  EXPECT_EQ(st.editor(), EditorRequest{});
  EXPECT_EQ(st.settings_view(), "");
  EXPECT_TRUE(st.menu_rows().empty());
  EXPECT_EQ(st.clip_edit(), ClipEditRequest{});
  EXPECT_EQ(st.ctx_payload(), CtxPayload{});
}

TEST(AppStateTest, ConcurrentFirstLoadsLoadOnce) {
  AppState st;
  std::atomic<int> loads{0};
  auto loader = [&]() -> Result<std::vector<Item>> {
    ++loads;
    // The pause keeps the first load running while the other threads arrive. Without it the load
    // could be over before a second thread asks, and the test would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the file read
    return std::vector<Item>{item("1", "GitHub"), item("2", "Docs")};
  };
  constexpr int kThreads = 8;
  // One count_down opens the gate for all eight threads, and it comes after the last of them has
  // been created, so they start close together.
  tavix::testing::Gate go(1);
  std::vector<std::thread> threads;
  std::atomic<int> saw_two{0};
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      go.wait();
      // A failed ASSERT leaves only this lambda, not the test. Such a thread would not raise
      // saw_two, so the count at the end would still show it.
      ASSERT_TRUE(st.ensure_items_loaded(loader).ok());
      // Seven of the eight did not load anything themselves. They must still see both items, so
      // ensure_items_loaded may return only once the load is finished.
      if (st.items().size() == 2) ++saw_two;
      // Readers and writers of the other fields meanwhile.
      st.set_settings_view("phone");
      (void)st.settings_view();
      st.set_editor({std::string("1"), "", std::nullopt});
      (void)st.edit_target_item();
      st.set_clip_edit({std::string("c1"), "text"});
      st.set_menu_rows({MenuEntry{"a", "open_item", {}, false}});
      (void)st.menu_rows();
      st.set_ctx_payload(CtxPayload{{}, SizeStrip{"site-1", "large"}});
      (void)st.ctx_payload();
      // v[0] exists because the load above has succeeded. The callback changes a flag and not the
      // number of items, so a thread that checks the size later still finds 2.
      st.update_items([](std::vector<Item>& v) { v[0].hidden = !v[0].hidden; });
    });
  go.count_down();
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(saw_two.load(), kThreads);
  EXPECT_TRUE(st.items_loaded());
}

// A failure must not count as loaded. The first loader fails, the second delivers one item, and
// the third is not called: calls stays at 2 and its empty list does not replace the item.
TEST(AppStateTest, FailedLoadIsTriedAgain) {
  AppState st;
  int calls = 0;
  auto status = st.ensure_items_loaded([&]() -> Result<std::vector<Item>> {
    ++calls;
    return err("invalid utf-8 sequence of 1 bytes from index 0");
  });
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(st.items_loaded());
  EXPECT_TRUE(st.items().empty());
  ASSERT_TRUE(st.ensure_items_loaded([&]() -> Result<std::vector<Item>> {
                  ++calls;
                  return std::vector<Item>{item("1", "A")};
                }).ok());
  ASSERT_TRUE(st.ensure_items_loaded([&]() -> Result<std::vector<Item>> {
                  ++calls;
                  return std::vector<Item>{};
                }).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(st.items().size(), 1u);
}

// The setters answer whether the request differs from the stored one, so that a repeated request
// leaves an open editor alone.
TEST(AppStateTest, EditorHandOver) {
  AppState st;
  ASSERT_TRUE(st.ensure_items_loaded([] { return Result<std::vector<Item>>(std::vector<Item>{item("7", "Mail")}); }).ok());
  EditorPrefill pre{"website", "Example", "https://example.com", "", "", ""};
  EXPECT_TRUE(st.set_editor({std::nullopt, "", pre}));
  EXPECT_EQ(st.editor().prefill, pre);
  EXPECT_FALSE(st.set_editor({std::nullopt, "", pre})) << "same request: the open editor stays";
  // Opening for an existing item drops the prefill.
  EXPECT_TRUE(st.set_editor({std::string("7"), "", std::nullopt}));
  EXPECT_FALSE(st.editor().prefill.has_value());
  ASSERT_TRUE(st.edit_target_item().has_value());
  EXPECT_EQ(st.edit_target_item()->name, "Mail");
  // The same item with another second value is a different request.
  EXPECT_TRUE(st.set_editor({std::string("7"), "log", std::nullopt}));
  // The id is stored without asking whether such an item exists. Only the lookup in
  // edit_target_item() notices and gives back nothing.
  EXPECT_TRUE(st.set_editor({std::string("404"), "log", std::nullopt}));
  EXPECT_FALSE(st.edit_target_item().has_value());

  EXPECT_TRUE(st.set_clip_edit({std::string("c1"), "image"}));
  EXPECT_FALSE(st.set_clip_edit({std::string("c1"), "image"}));
  EXPECT_TRUE(st.set_clip_edit({std::string("c1"), "text"}));
}

TEST(AppStateTest, ValuesAreCopiesAndStayUntilTheNextWrite) {
  AppState st;
  st.set_menu_rows({MenuEntry{"Open", "open_item", {}, false}});
  auto rows = st.menu_rows();
  // Clears the caller's copy only; the stored rows must still count one.
  rows.clear();
  EXPECT_EQ(st.menu_rows().size(), 1u);
  st.set_menu_rows({});
  EXPECT_TRUE(st.menu_rows().empty());
  CtxPayload p;
  p.rows.push_back(MenuEntry{"Close", "ctx_site_close", {}, true});
  st.set_ctx_payload(p);
  EXPECT_EQ(st.ctx_payload(), p);  // still there after the menu closed
}

// The callbacks run while the items lock is held, and items_loaded() needs that state again.
// EXPECT_DEATH runs its statement in a child process, so the abort ends the child and the test
// goes on to the second case.
TEST(AppStateDeathTest, WrongLockOrderAborts) {
  // Without the checks nothing would abort, and the death tests would have nothing to catch.
  if (!kThreadChecks) GTEST_SKIP() << "lock order checks are off in this build";
  AppState st;
  EXPECT_DEATH(st.update_items([&](std::vector<Item>&) { return st.items_loaded(); }), "lock order broken");
  EXPECT_DEATH(st.ensure_items_loaded([&]() -> Result<std::vector<Item>> {
    (void)st.items_loaded();
    return std::vector<Item>{};
  }), "lock order broken");
}

TEST(AppStateTest, AllowedNestingWorks) {
  AppState st;
  // items -> settings view (higher rank) is fine, and the loader may read
  // other fields of higher rank.
  ASSERT_TRUE(st.ensure_items_loaded([&]() -> Result<std::vector<Item>> {
                  (void)st.settings_view();
                  return std::vector<Item>{item("1", "A")};
                }).ok());
  // update_items hands the callback's result on to the caller. No settings view was set, so the
  // empty text plus the name gives "A".
  auto v = st.update_items([&](std::vector<Item>& items) { return st.settings_view() + items[0].name; });
  EXPECT_EQ(v, "A");
}

}  // namespace
}  // namespace tavix

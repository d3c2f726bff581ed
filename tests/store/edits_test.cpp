// The edits of the item list, their undo entries, what they tell the other
// subsystems and the pages, and undo.
#include <latch>
#include <thread>

#include "core/ui_state.h"
#include "i18n/i18n.h"
#include "store_fixture.h"

namespace tavix::store {
namespace {
using testing::make_item;
using testing::slurp;
using testing::spit;

// Drives an ItemStore through its edits and checks four results of each: the list in memory, the
// ids in items.json, the history entry, and the calls made to the other subsystems. The tests
// share the fixture's state, history, shell and call log. The log is emptied by take(), so a test
// calls it just before the step whose calls it wants to see alone. Undo is tested by walking the
// history from its newest entry back and comparing the list with what it was before that edit. The
// last test does this after six threads have edited one store.
class EditsTest : public testing::StoreFixture {
 protected:
  // An existing empty list keeps the store from seeding its two default items, which it does when
  // items.json is missing. The tests can then count items from zero.
  void SetUp() override { spit(items_json(), "[]"); }
  // Newest first, in the order of history.rows(), so labels()[0] names the latest edit.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& r : history.rows()) out.push_back(r.label);
    return out;
  }
  // Each call is guarded by &&, so a page that has not defined one of the functions skips it
  // without a script error.
  const std::string kRefresh =
      "window.__dockRefresh && window.__dockRefresh();window.__syncLocalChange && window.__syncLocalChange()";
};

TEST_F(EditsTest, EachEditRecordsWritesAndAnnounces) {
  ASSERT_TRUE(shell.create_window({.label = "dock"}).ok());
  ItemStore store(options());
  auto id = store.upsert_item(ctx(), make_item("", "A", "a.com"), Actor::User);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id->size(), 19u);  // nanoseconds since 1970
  // The id is made during the call, so the expected "run:" entry has to be built from the returned
  // value.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"touch", "run:" + *id, "phone"}));
  EXPECT_EQ(state.items()[0].url, "https://a.com/");
  EXPECT_EQ(ids_on_disk(), std::vector<std::string>{*id});

  // An id already in the list makes this a change of that item. The next line passes an id nobody
  // has, which creates an item under exactly that id.
  ASSERT_TRUE(store.upsert_item(ctx(), make_item(*id, "A2", "a.com"), Actor::Agent).ok());
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("given", "B"), Actor::User).ok());
  ASSERT_TRUE(store.set_hidden(ctx(), "given", true, Actor::User).ok());
  ASSERT_TRUE(store.set_hidden(ctx(), "given", false, Actor::User).ok());
  ASSERT_TRUE(store.reorder_item_list(ctx(), {"given", *id}, Actor::User).ok());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"given", *id}));
  // Throws away the calls of the edits so far, so that the next check sees the removal alone.
  calls.take();
  ASSERT_TRUE(store.remove_item(ctx(), "given", Actor::User).ok());
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"close:given", "drop:given", "touch", "phone"}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"删除「B」", "调整图标顺序", "显示「B」", "隐藏「B」", "新建「B」",
                                                "修改「A2」", "新建「A」"}));
  auto rows = history.rows();
  // Rows run backwards through the seven edits: row 6 is the first and row 5 the second, the one
  // made as Actor::Agent.
  EXPECT_EQ(rows[5].actor, "agent");
  EXPECT_EQ(rows[0].actor, "user");
  // The count is the length of the list before the edit: two items stood there before "given" was
  // removed, none before the first creation.
  EXPECT_EQ(rows[0].count, 2u);
  EXPECT_EQ(rows[6].count, 0u);

  // Seven broadcasts: each an event and one posted dock refresh.
  EXPECT_EQ(shell.emits().size(), 7u);
  EXPECT_EQ(shell.emits()[0], (std::pair<std::string, std::string>{"items-changed", "null"}));
  // The refreshes are posted, not run at once. The dock has evaluated them only after this call.
  shell.run_posted();
  auto evals = shell.evals("dock");
  ASSERT_EQ(evals.size(), 7u);
  EXPECT_EQ(evals[0], kRefresh);
  EXPECT_EQ(kRefresh.size(), 101u);
}

TEST_F(EditsTest, RefusalsChangeAndRecordNothing) {
  ItemStore store(options());
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("a", "A"), Actor::User).ok());
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("b", "B"), Actor::User).ok());
  // The file's bytes, the history size and an emptied call log are the baseline that the refused
  // edits below must leave as it is.
  const std::string before = slurp(items_json());
  calls.take();
  size_t entries = history.size();

  Item remote = make_item("r", "R");
  remote.kind = "remote";
  auto r1 = store.upsert_item(ctx(), remote, Actor::User);
  EXPECT_EQ(r1.error(), "远程运行需要填写 SSH 主机");
  EXPECT_EQ(store.set_hidden(ctx(), "zz", true, Actor::User).error(), "没有这个图标：zz");
  // The three refusals come from successive checks. One id for two items fails on length; "a", "a"
  // has the right length but repeats; "a", "q" has no repeat but names an unknown item.
  EXPECT_EQ(store.reorder_item_list(ctx(), {"a"}, Actor::User).error(), "order length 1 != item count 2");
  EXPECT_EQ(store.reorder_item_list(ctx(), {"a", "a"}, Actor::User).error(), "duplicate item id a");
  EXPECT_EQ(store.reorder_item_list(ctx(), {"a", "q"}, Actor::User).error(), "unknown item id q");
  // Already in the wanted state: success, nothing happens.
  EXPECT_TRUE(store.set_hidden(ctx(), "a", false, Actor::User).ok());
  EXPECT_EQ(slurp(items_json()), before);
  EXPECT_EQ(history.size(), entries);
  EXPECT_TRUE(calls.take().empty());
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));

  // Removing an id nobody has: no entry, but written and announced.
  EXPECT_TRUE(store.remove_item(ctx(), "nobody", Actor::User).ok());
  EXPECT_EQ(history.size(), entries);
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"close:nobody", "drop:nobody", "touch", "phone"}));
}

TEST_F(EditsTest, TwoItemsWithOneId) {
  spit(items_json(), R"([{"id":"x","name":"1"},{"id":"x","name":"2"},{"id":"y","name":"3"}])");
  ItemStore store(options());
  // This order holds exactly the ids in the list and is still refused, because a repeated id does
  // not say which of the two items is meant.
  EXPECT_EQ(store.reorder_item_list(ctx(), {"y", "x", "x"}, Actor::User).error(), "duplicate item id x");
  // Hiding reaches both items with the id, whereas the upsert below replaces just the first and
  // the removal takes out both.
  ASSERT_TRUE(store.set_hidden(ctx(), "x", true, Actor::User).ok());
  EXPECT_TRUE(state.items()[0].hidden && state.items()[1].hidden);
  EXPECT_EQ(labels()[0], "隐藏「2」");  // the last one visited names it
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("x", "new"), Actor::User).ok());
  EXPECT_EQ(state.items()[0].name, "new");  // the first is replaced
  EXPECT_EQ(state.items()[1].name, "2");
  ASSERT_TRUE(store.remove_item(ctx(), "x", Actor::User).ok());
  EXPECT_EQ(ids(), std::vector<std::string>{"y"});
  // A removal is named after the first match, unlike the hide above, which took the name of the
  // last.
  EXPECT_EQ(labels()[0], "删除「new」");
}

TEST_F(EditsTest, NewIdsAreUniqueWhenTheClockRepeats) {
  auto o = options();
  // With the clock stuck, each new id after the first must differ from the reading itself, and the
  // reading plus one is already taken by the item below.
  o.now_ns = [] { return std::int64_t{1700000000000000000}; };
  ItemStore store(o);
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("1700000000000000001", "taken"), Actor::User).ok());
  std::set<std::string> seen{"1700000000000000001"};
  for (int i = 0; i < 5; ++i) {
    auto id = store.upsert_item(ctx(), make_item("", "n"), Actor::User);
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
  // The set is sorted, so its first element shows that the plain clock reading was used as an id
  // and that nothing sorts below it.
  EXPECT_EQ(*seen.begin(), "1700000000000000000");
  EXPECT_EQ(state.items().size(), 6u);

  auto before_epoch = options();
  // A clock before 1970 gives a negative number. The creation must then fail with a message and
  // not return an id made from it.
  before_epoch.now_ns = [] { return std::int64_t{-5}; };
  AppState st;
  ItemStore early(before_epoch);
  auto r = early.upsert_item(Ctx{st, nullptr}, make_item("", "n"), Actor::User);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST_F(EditsTest, FiftyOneEditsThenUndoEveryOne) {
  ItemStore store(options());
  // states[k] holds the ids after k edits, so states[0] is the empty list.
  std::vector<std::vector<std::string>> states{ids()};
  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(store.upsert_item(ctx(), make_item("i" + std::to_string(i), "n" + std::to_string(i)), Actor::User).ok());
    states.push_back(ids());
  }
  auto rows = history.rows();
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front().label, "新建「n50」");
  EXPECT_EQ(rows.back().label, "新建「n1」");  // the first edit fell out
  calls.take();
  for (int i = 50; i >= 1; --i) {
    auto msg = store.undo_last(ctx());
    ASSERT_TRUE(msg.ok()) << msg.error();
    EXPECT_EQ(*msg, "已撤销：新建「n" + std::to_string(i) + "」");
    // Item i50 came from the 51st edit, so undoing it must give states[50], the list i0 to i49.
    // The last round, i = 1, gives states[1], which is i0 alone.
    EXPECT_EQ(ids(), states[static_cast<size_t>(i)]);
    EXPECT_EQ(ids_on_disk(), states[static_cast<size_t>(i)]);
  }
  // The entry for creating i0 was pushed out by the 51st edit, so i0 can no longer be undone.
  EXPECT_EQ(ids(), std::vector<std::string>{"i0"});
  auto none = store.undo_last(ctx());
  EXPECT_EQ(none.error(), "没有可以撤销的修改");
  // Each undo of a creation closed the windows and stopped the run of the
  // item that went away, and re-checked the runs of those that stayed.
  auto log = calls.take();
  EXPECT_EQ(log[0], "close:i50");
  EXPECT_EQ(log[1], "drop:i50");
  EXPECT_EQ(std::count(log.begin(), log.end(), "touch"), 50);
}

TEST_F(EditsTest, UndoRestoresOrderAndDeletedItemsAndIsAnnounced) {
  ItemStore store(options());
  for (auto id : {"a", "b", "c"}) ASSERT_TRUE(store.upsert_item(ctx(), make_item(id, id), Actor::User).ok());
  ASSERT_TRUE(store.reorder_item_list(ctx(), {"c", "a", "b"}, Actor::User).ok());
  ASSERT_TRUE(store.remove_item(ctx(), "a", Actor::User).ok());
  calls.take();
  EXPECT_EQ(*store.undo_last(ctx()), "已撤销：删除「a」");
  // The removal left c, b. Undo puts "a" back between them, not at the end.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));
  // No item went away in this undo, so there is no close or drop, just a run check for each item
  // in list order.
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"run:c", "run:a", "run:b", "touch", "phone"}));
  EXPECT_EQ(*store.undo_last(ctx()), "已撤销：调整图标顺序");
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"a", "b", "c"}));
  // Five edits were recorded and two undone, which leaves the three creations.
  EXPECT_EQ(history.size(), 3u);  // undo records nothing
}

TEST_F(EditsTest, UndoLabelKeepsTheLanguageOfTheEdit) {
  ItemStore store(options());
  UiState ui;  // this thread speaks for a program of its own
  // Binds ui to this thread, so the switch of ui.english below decides the language of the labels
  // made here.
  UiScope scope(&ui);
  ui.english = true;
  auto r = store.upsert_item(ctx(), make_item("a", "A"), Actor::User);
  ui.english = false;
  ASSERT_TRUE(r.ok());
  std::string label = history.rows()[0].label;
  EXPECT_NE(label, "新建「A」");  // recorded in English
  // The prefix follows the language at the time of the undo, while the label stays as it was
  // recorded.
  EXPECT_EQ(*store.undo_last(ctx()), "已撤销：" + label);
}

TEST_F(EditsTest, UndoThatCannotLoadKeepsItsEntry) {
  ItemStore store(options());
  ASSERT_TRUE(store.upsert_item(ctx(), make_item("a", "A"), Actor::User).ok());
  // A fresh state (another run) whose items.json cannot be read.
  std::filesystem::remove(items_json());
  std::filesystem::create_directories(items_json());
  AppState other;
  ItemStore again(options());
  // This state has loaded nothing yet, so undo must read items.json first. That fails on the
  // folder, and the entry must not be used up by the failure.
  auto r = again.undo_last(Ctx{other, &shell});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(history.size(), 1u);
  std::filesystem::remove(items_json());
  spit(items_json(), R"([{"id":"a","name":"A"}])");
  // The first load of a state keeps the history, so the same entry now works and restores the
  // empty list from before the creation.
  EXPECT_EQ(*again.undo_last(Ctx{other, &shell}), "已撤销：新建「A」");
  EXPECT_EQ(history.size(), 0u);
  EXPECT_TRUE(other.items().empty());
}

TEST_F(EditsTest, ConcurrentEditsKeepHistoryInEditOrderAndTheLastListOnDisk) {
  ItemStore store(options());
  constexpr int kThreads = 6, kEach = 30;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Holds each thread until all six have arrived, so that their edits really overlap.
      go.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(store.upsert_item(ctx(), make_item(id, id), Actor::User).ok());
        // Per thread this gives 30 creations, 10 hides and 6 removals. The total of 276 edits
        // fills the history of 50 many times over.
        if (i % 3 == 2) {
          ASSERT_TRUE(store.set_hidden(ctx(), id, true, Actor::Agent).ok());
        }
        if (i % 5 == 4) {
          ASSERT_TRUE(store.remove_item(ctx(), id, Actor::User).ok());
        }
      }
    });
  for (auto& th : threads) th.join();

  // Walking back from the final list, each entry's snapshot must be exactly
  // the list the next newer entry started from: undo each in turn and check.
  std::vector<Item> now = state.items();
  EXPECT_EQ(ids_on_disk(), ids());
  size_t steps = history.size();
  ASSERT_EQ(steps, 50u);
  for (size_t i = 0; i < steps; ++i) {
    // Read before the undo, so rows[0] is the entry about to be undone.
    auto rows = history.rows();
    std::vector<Item> before = state.items();
    ASSERT_TRUE(store.undo_last(ctx()).ok());
    std::vector<Item> after = state.items();
    // One edit apart: an item added, one removed, or one changed.
    const std::string& label = rows[0].label;
    if (label.starts_with("新建")) {
      EXPECT_EQ(after.size() + 1, before.size()) << label;
      // New items go to the end of the list, so the list before a creation must equal the start of
      // the list after it. A snapshot recorded out of order would break this.
      EXPECT_TRUE(std::equal(after.begin(), after.end(), before.begin())) << label;
    } else if (label.starts_with("删除")) {
      EXPECT_EQ(after.size(), before.size() + 1) << label;
    } else {
      ASSERT_EQ(after.size(), before.size()) << label;
      size_t diffs = 0;
      // Each id is used by one item, so undoing a hide may change one position and no more.
      for (size_t k = 0; k < after.size(); ++k) diffs += !(after[k] == before[k]);
      EXPECT_EQ(diffs, 1u) << label;
    }
    EXPECT_EQ(ids_on_disk(), ids());
  }
}

}  // namespace
}  // namespace tavix::store

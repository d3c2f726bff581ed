// Two instances of the program on one configuration folder: each edit reads
// items.json again when the other changed it, so neither loses the other's
// saved edits.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "store_fixture.h"

namespace tavix::store {
namespace {
using testing::make_item;

class InstancesTest : public testing::StoreFixture {
 protected:
  // The second instance: a store and a state of its own on the same folder.
  StoreOptions other_options() {
    StoreOptions o;
    o.config_dir = cfg();
    o.history = &other_history;
    o.fsync = false;
    return o;
  }
  static bool has(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  History other_history;
  AppState other_state;
};

TEST_F(InstancesTest, EachEditKeepsWhatTheOtherInstanceSaved) {
  ItemStore a(options());
  ItemStore b(other_options());
  ASSERT_TRUE(a.list_items(state).ok());
  ASSERT_TRUE(b.list_items(other_state).ok());  // both hold the seeds now
  Ctx in_b{other_state, nullptr};

  ASSERT_TRUE(a.upsert_item(ctx(), make_item("from-a", "A"), Actor::User).ok());
  ASSERT_TRUE(b.upsert_item(in_b, make_item("from-b", "B"), Actor::User).ok());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"seed-github", "seed-google", "from-a", "from-b"}));

  // a's undo entry holds the list without b's item: after the reload it is
  // dropped, so the undo cannot delete what b saved.
  calls.take();
  EXPECT_FALSE(a.undo_last(ctx()).ok());
  EXPECT_EQ(ids(), ids_on_disk());
  EXPECT_EQ(calls.take(), (std::vector<std::string>{"run:from-b"}));  // told like a local change

  // A removal in b, a hide in a: each applies on top of the other's list.
  ASSERT_TRUE(b.remove_item(in_b, "seed-github", Actor::User).ok());
  ASSERT_TRUE(a.set_hidden(ctx(), "from-b", true, Actor::User).ok());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"seed-google", "from-a", "from-b"}));
  EXPECT_TRUE(a.find_item(state, "from-b")->hidden);
  auto told = calls.take();
  EXPECT_NE(std::find(told.begin(), told.end(), "drop:seed-github"), told.end());

  // b's reorder is checked against the list on disk, not its stale copy.
  ASSERT_TRUE(a.upsert_item(ctx(), make_item("late", "L"), Actor::User).ok());
  EXPECT_FALSE(b.reorder_item_list(in_b, {"from-b", "from-a", "seed-google"}, Actor::User).ok());
  ASSERT_TRUE(b.reorder_item_list(in_b, {"late", "from-b", "from-a", "seed-google"}, Actor::User).ok());
  EXPECT_EQ(ids_on_disk(), (std::vector<std::string>{"late", "from-b", "from-a", "seed-google"}));
  EXPECT_TRUE(b.find_item(other_state, "from-b")->hidden);
}

TEST_F(InstancesTest, AFileThatCannotBeReadAnyMoreRefusesTheEdit) {
  ItemStore a(options());
  ASSERT_TRUE(a.list_items(state).ok());
  std::filesystem::remove(items_json());
  std::filesystem::create_directory(items_json());  // something else took its place
  EXPECT_FALSE(a.upsert_item(ctx(), make_item("x", "X"), Actor::User).ok());
  EXPECT_TRUE(std::filesystem::is_directory(items_json()));
}

// Two processes adding items at the same time: every acknowledged add is in
// the file at the end.
TEST_F(InstancesTest, TwoProcessesAddingLoseNothing) {
  constexpr int kEach = 60;
  auto add_all = [&](ItemStore& store, AppState& st, const std::string& prefix) {
    Ctx c{st, nullptr};
    for (int i = 0; i < kEach; ++i)
      if (!store.upsert_item(c, make_item(prefix + std::to_string(i), prefix), Actor::User).ok()) return false;
    return true;
  };
  {
    ItemStore seed(options());
    ASSERT_TRUE(seed.list_items(state).ok());
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AppState st;
    ItemStore child(other_options());
    ::_exit(child.list_items(st).ok() && add_all(child, st, "child-") ? 0 : 1);
  }
  AppState st;
  ItemStore parent(options());
  ASSERT_TRUE(parent.list_items(st).ok());
  EXPECT_TRUE(add_all(parent, st, "parent-"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> on_disk = ids_on_disk();
  EXPECT_EQ(on_disk.size(), 2u + 2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(has(on_disk, "parent-" + std::to_string(i))) << i;
    EXPECT_TRUE(has(on_disk, "child-" + std::to_string(i))) << i;
  }
}

}  // namespace
}  // namespace tavix::store

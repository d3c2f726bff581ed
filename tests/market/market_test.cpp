/*
 * Drives the market inside a running test program, with a scripted fetch in place of the network.
 * fetch_spawn starts a job that blocks in ScriptedFetch until the test hands it an answer, which
 * lets a test look at the loading state for as long as it likes. The result then shows up in
 * state(), polled through wait_until. Installs go through the callbacks set in SetUp to the
 * program's own item store, where the tests read them back.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "market/market.h"
#include "store/app_state.h"
#include "store/item_store.h"
#include "support/test_program.h"

namespace tavix {
namespace {

using nlohmann::json;

// Checks about every 5 ms and gives up after ten seconds with false, so callers assert on the
// result.
bool wait_until(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fetch the test answers: each call waits for the next scripted body.
struct ScriptedFetch {
  // Guards the answers, urls and call count, which the fetch job and the test thread both touch.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Result<std::string>> answers;
  std::vector<std::string> urls;
  int calls = 0;

  // The function holds `this`, so the ScriptedFetch must stay in place and outlive the jobs that
  // call it.
  market::FetchText fn() {
    return [this](const std::string& url) -> Result<std::string> {
      std::unique_lock<std::mutex> lock(mu);
      // Recorded before the wait, so count() reaches 1 while the fetch is still open.
      urls.push_back(url);
      ++calls;
      // Waiting releases the lock, so answer() can get in. An answer queued before the call is
      // taken at once, so it doesn't matter which of the two comes first.
      cv.wait(lock, [this] { return !answers.empty(); });
      auto a = std::move(answers.front());
      answers.erase(answers.begin());
      return a;
    };
  }
  void answer(Result<std::string> a) {
    std::lock_guard<std::mutex> lock(mu);
    answers.push_back(std::move(a));
    cv.notify_all();
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
};

struct MarketRig : ::testing::Test {
  // Destroyed in reverse: the program first (joining the fetch jobs, which
  // use the market and the fetch), then the market, then the fetch.
  ScriptedFetch fetch;
  std::unique_ptr<market::Market> m;
  testing::ProgramRig rig;
  kernel::AppHandle app;

  void SetUp() override {
    app = rig.program->handle();
    (void)rig.program->store().ensure_items_loaded(rig.program->state());
    // Bound to the program's item store as the program binds its own.
    market::MarketDeps d;
    d.site = "https://site.test";
    d.fetch = fetch.fn();
    store::ItemStore* s = &rig.program->store();
    AppState* st = &rig.program->state();
    d.items = [st] { return st->items(); };
    d.upsert = [s, st](Item item, Actor actor) { return s->upsert_item(store::Ctx{*st, nullptr}, std::move(item), actor); };
    // Built here and not with the member, since its callbacks need the store and state of the rig,
    // which is constructed after `m`.
    m = std::make_unique<market::Market>(std::move(d));
  }
  // Runs before the members are destroyed, so the job is released before the program joins it. One
  // answer frees one fetch, so a test may leave at most one waiting; with none waiting the answer
  // just stays queued.
  void TearDown() override {
    // A fetch still waiting would keep the program's pool from ending.
    fetch.answer(Error{"ended"});
  }
  market::MarketResp state() { return m->state(app); }
  // Relies on fetch_spawn setting `loading` before it returns; otherwise the wait could pass
  // before the job had begun. A failed assert leaves only this helper, not the test that called
  // it.
  void load(const std::string& body) {
    m->fetch_spawn(app);
    fetch.answer(body);
    ASSERT_TRUE(wait_until([&] { return !state().loading; }));
  }
  std::vector<Item> items() { return rig.program->state().items(); }
  std::vector<Item> with_market(const std::string& slug) {
    std::vector<Item> out;
    for (auto& it : items())
      if (it.market == slug) out.push_back(it);
    return out;
  }
};

TEST_F(MarketRig, AFetchWhileOneRunsStartsNothingAndPushesNothing) {
  // A baseline, so that anything posted during start-up doesn't count.
  auto before = rig.shell.posted_count();
  m->fetch_spawn(app);
  // Makes sure the job is inside the fetch, so the second spawn surely meets a running one.
  ASSERT_TRUE(wait_until([&] { return fetch.count() == 1; }));
  EXPECT_TRUE(state().loading);
  auto after_first = rig.shell.posted_count();
  EXPECT_EQ(after_first, before + 1);  // the loading state, at once
  m->fetch_spawn(app);
  EXPECT_EQ(rig.shell.posted_count(), after_first);
  fetch.answer(std::string(R"({"entries":[{"slug":"a","name":"A","entry":"npx -y a"}]})"));
  // The finished state is pushed just after it is stored.
  ASSERT_TRUE(wait_until([&] { return !state().loading && rig.shell.posted_count() > after_first; }));
  EXPECT_EQ(fetch.count(), 1);
  EXPECT_EQ(fetch.urls[0], "https://site.test/api/marketplace?lang=zh");
  auto s = state();
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.entries.size(), 1u);
  // Two posts in all: one for loading and one for the finished state, none for the refused spawn.
  EXPECT_EQ(rig.shell.posted_count(), after_first + 1);
}

TEST_F(MarketRig, AFailureAfterASuccessKeepsTheEntriesAndLoaded) {
  load(R"({"entries":[{"slug":"a","name":"A","entry":"npx -y a"}]})");
  m->fetch_spawn(app);
  fetch.answer(Error{"连不上服务器"});
  ASSERT_TRUE(wait_until([&] { return !state().loading; }));
  auto s = state();
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.error, "连不上服务器");
  ASSERT_EQ(s.entries.size(), 1u);
  // The next fetch clears the error while it runs.
  m->fetch_spawn(app);
  // Certain to be seen while the fetch runs, because no answer is queued until the next step.
  EXPECT_EQ(state().error, "");
  EXPECT_TRUE(state().loading);
  fetch.answer(std::string("<html>"));
  ASSERT_TRUE(wait_until([&] { return !state().loading; }));
  // rfind with position 0 tests for a prefix; the parser's own words after it are left open.
  EXPECT_EQ(state().error.rfind("市场数据不是有效 JSON：", 0), 0u);
  EXPECT_EQ(state().entries.size(), 1u);
}

// The list comes from the items in the store, not from the catalogue, so it is filled although
// nothing was fetched. Four items with zeta, "", alpha, zeta give alpha, zeta.
TEST_F(MarketRig, InstalledIsSortedUniqueAndSkipsEmptyValues) {
  auto& store = rig.program->store();
  store::Ctx ctx{rig.program->state(), nullptr};
  for (const char* slug : {"zeta", "", "alpha", "zeta"}) {
    Item it;
    // The leading "x" keeps the name from being empty for the empty slug.
    it.name = std::string("x") + slug;
    it.kind = "extension";
    it.entry = "run";
    it.market = slug;
    ASSERT_TRUE(store.upsert_item(ctx, it, Actor::User).ok());
  }
  EXPECT_EQ(state().installed, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_FALSE(state().loading);
  EXPECT_FALSE(state().loaded);
  EXPECT_TRUE(state().entries.empty());
}

TEST_F(MarketRig, InstallRefusalsChangeNothing) {
  size_t n = items().size();
  auto none = m->install(app, "a", Actor::User);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "扩展市场里没有这条，先刷新一下");
  // The first entry's command is only spaces and a tab, which counts as no command.
  load(R"({"entries":[{"slug":"blank","name":"空的","entry":"  \t "},{"slug":"a","name":"A","entry":"npx -y a"}]})");
  auto blank = m->install(app, "blank", Actor::User);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "「空的」没有运行命令，装上去也点不动");
  EXPECT_FALSE(m->install(app, "A", Actor::User).ok());  // no case folding
  EXPECT_FALSE(m->install(app, " a", Actor::User).ok());  // no trimming
  // `n` was taken before the first refusal, so this covers all four.
  EXPECT_EQ(items().size(), n);
}

// Installing again finds the item by its slug and writes the catalogue's name and kind over it,
// but keeps the colour, size, folder, badge and hidden flag the user set.
TEST_F(MarketRig, FirstInstallAddsSecondUpdatesInPlaceKeepingTheUsersChoices) {
  load(R"({"entries":[{"slug":"ab","name":"Alpha","entry":" npx -y alpha ","port":" 8080 ","repo":"https://g/r","icon":"i.png"},
                      {"slug":"x","name":"Ex","entry":"ex","port":"70000"}]})");
  size_t n = items().size();
  auto first = m->install(app, "ab", Actor::User);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "已添加到停靠栏：Alpha");
  auto all = items();
  ASSERT_EQ(all.size(), n + 1);
  Item it = all.back();
  EXPECT_EQ(it.market, "ab");
  EXPECT_EQ(it.kind, "extension");
  EXPECT_EQ(it.color, "#f47067");
  EXPECT_EQ(it.entry, "npx -y alpha");  // the store trims what it saves
  EXPECT_EQ(it.port, 8080);
  EXPECT_EQ(it.repo, "https://g/r");
  EXPECT_EQ(it.size, "large");
  // The front row is the newest: it says "user" here and "agent" after the next install.
  EXPECT_EQ(rig.program->store().history().rows().front().actor, "user");
  EXPECT_EQ(state().installed, (std::vector<std::string>{"ab"}));

  auto ex = m->install(app, "x", Actor::Agent);
  ASSERT_TRUE(ex.ok());
  EXPECT_EQ(with_market("x").at(0).color, "#58a6ff");
  EXPECT_EQ(with_market("x").at(0).port, 0);
  EXPECT_EQ(rig.program->store().history().rows().front().actor, "agent");

  // The user's own changes, and a kind changed to local.
  it.color = "#39c5cf";
  it.size = "small";
  it.cwd = "/tmp";
  it.badge = "NEW";
  it.hidden = true;
  it.kind = "local";
  it.command = "x";
  it.name = "renamed";
  ASSERT_TRUE(rig.program->store().upsert_item(store::Ctx{rig.program->state(), nullptr}, it, Actor::User).ok());
  auto again = m->install(app, "ab", Actor::User);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "已更新「Alpha」");
  auto mine = with_market("ab");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].id, it.id);
  EXPECT_EQ(mine[0].name, "Alpha");
  EXPECT_EQ(mine[0].kind, "extension");
  EXPECT_EQ(mine[0].color, "#39c5cf");
  EXPECT_EQ(mine[0].size, "small");
  EXPECT_EQ(mine[0].cwd, "/tmp");
  EXPECT_EQ(mine[0].badge, "NEW");
  EXPECT_TRUE(mine[0].hidden);
}

// An empty slug identifies nothing, so it never matches an earlier item and never appears among
// the installed ones.
TEST_F(MarketRig, AnEmptySlugIsAddedAfreshEachTime) {
  load(R"({"entries":[{"slug":"","name":"Nameless","entry":"run"}]})");
  size_t n = items().size();
  EXPECT_EQ(*m->install(app, "", Actor::User), "已添加到停靠栏：Nameless");
  EXPECT_EQ(*m->install(app, "", Actor::User), "已添加到停靠栏：Nameless");
  EXPECT_EQ(items().size(), n + 2);
  EXPECT_TRUE(state().installed.empty());
}

// Finding the item and adding it must be one step for two callers. In the first round one call
// adds and the other has to update; in later rounds the item exists and both update.
TEST_F(MarketRig, TwoInstallsOfOneSlugAtOnceAddOneItem) {
  load(R"({"entries":[{"slug":"dup","name":"Dup","entry":"run"}]})");
  for (int round = 0; round < 5; ++round) {
    std::promise<void> go;
    // Shared, because both threads wait on it; it holds them back until both have been launched.
    std::shared_future<void> start = go.get_future().share();
    auto one = [&] {
      start.wait();
      return m->install(app, "dup", Actor::User);
    };
    auto a = std::async(std::launch::async, one);
    auto b = std::async(std::launch::async, one);
    go.set_value();
    // Both results are collected before the items are counted, so neither install is still running
    // then.
    ASSERT_TRUE(a.get().ok());
    ASSERT_TRUE(b.get().ok());
    EXPECT_EQ(with_market("dup").size(), 1u);
  }
}

}  // namespace
}  // namespace tavix

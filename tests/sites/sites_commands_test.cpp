// The site windows' commands through the whole program's dispatcher, on a
// fake desktop with site views (and no dock strip: presets move nothing).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/program.h"
#include "platform/fake_shell.h"
#include "platform/fake_site_views.h"
#include "platform/fake_window_control.h"
#include "sites/site_key.h"
#include "store/item_store.h"
#include "store/window_state.h"
#include "support/test_program.h"
#include "support/wiring_rig.h"
#include "dock/bar.h"
#include "sites/module/module.h"
#include "runs/runs.h"

namespace tavix::sites {
namespace {
using nlohmann::json;

// The whole program on fakes. The shell is declared before the program, which holds a pointer to
// it and must be destroyed first. `views` points into an object the program owns, so it is good
// only while the program lives.
struct SiteProgram {
  testing::TempDir dir;
  platform::FakeShell shell;
  platform::FakeSiteViews* views = nullptr;
  std::unique_ptr<app::Program> program;

  // `items_json`, when given, is the items.json the program starts with.
  explicit SiteProgram(const std::string& items_json = "") {
    // Written before the program is built, because the file has to be there when the program first
    // loads its items.
    if (!items_json.empty()) {
      std::filesystem::create_directories(testing::paths_in(dir).config);
      std::ofstream(testing::paths_in(dir).config / "items.json") << items_json;
    }
    platform::Desktop d;
    d.shell = &shell;
    d.windows = std::make_unique<platform::FakeWindowControl>(shell);
    auto v = std::make_unique<platform::FakeSiteViews>(shell);
    // Kept before the move, since the desktop and then the program take ownership.
    views = v.get();
    d.sites = std::move(v);
    app::ProgramOptions o;
    o.delayed_prebuild = false;
    program = std::make_unique<app::Program>(std::move(d), testing::paths_in(dir), std::move(o));
  }
  // Sends a command by name with its payload as JSON text, the way a page would, so argument
  // parsing and the form of the answer are tested as well.
  testing::CallRecorder::Answer call(const std::string& name, const nlohmann::json& payload) {
    return testing::call(*program, name, payload.dump());
  }
};

const std::string kGithub = "site-bd2985c99645c631";  // item:seed-github

TEST(SitesCommands, OpenItemOpensOneWindowPerItemAndRefusesUnknownIds) {
  SiteProgram p;
  auto a = p.call("open_item", {{"id", "seed-github"}});
  ASSERT_TRUE(a.ok) << a.json;
  // Answers are JSON, so a label comes back inside quotes.
  EXPECT_EQ(a.json, "\"" + kGithub + "\"");
  EXPECT_EQ(p.call("open_item", {{"id", "seed-github"}}).json, a.json);
  // Two opens, one window: the second call returned the same label and created nothing.
  EXPECT_EQ(p.shell.created(), std::vector<std::string>{kGithub});
  EXPECT_EQ(p.views->spec(kGithub)->title, "GitHub");

  auto missing = p.call("open_item", {{"id", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"图标不存在\"");
  // The command for hidden items refuses an unknown id too.
  EXPECT_FALSE(p.call("open_hidden_item", {{"id", "nope"}}).ok);
}

// A web site's window is made on the main thread, which answers the page
// from there; an address that cannot be opened (written by hand into
// items.json: the editor refuses it) is refused before any window work, with
// the address's error, and the next good open still answers.
TEST(SitesCommands, OpenItemOfAWebSiteWithAnUnusableAddressIsRefusedWithoutAWindow) {
  // Port 99999 is over the limit of 65535, so the first address does not parse; the second is well
  // formed, and nothing has to listen there for the window to be made.
  SiteProgram p(R"([{"id":"bad1","name":"Bad","url":"http://x:99999/","size":"medium"},
                   {"id":"ok1","name":"Ok","url":"http://127.0.0.1:9/","size":"medium"}])");
  auto r = p.call("open_item", {{"id", "bad1"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"网址无效: invalid port number\"");
  // Checked before the good item is opened, so the count of one below belongs to that item alone.
  EXPECT_TRUE(p.shell.created().empty());
  auto ok = p.call("open_item", {{"id", "ok1"}});
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(p.shell.created().size(), 1u);
}

TEST(SitesCommands, OpenHiddenItemPutsTheItemBackBeforeOpeningIt) {
  SiteProgram p;
  auto& store = p.program->store();
  // Hidden straight through the store, so the command under test is the only one that goes through
  // the dispatcher.
  ASSERT_TRUE(store.set_hidden(store::Ctx{p.program->state(), nullptr}, "seed-google", true, Actor::User).ok());
  auto a = p.call("open_hidden_item", {{"id", "seed-google"}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "\"" + site_label_for("item:seed-google") + "\"");
  EXPECT_FALSE(store.find_item(p.program->state(), "seed-google")->hidden);
  // Not hidden any more: opened again without a new undo step.
  size_t entries = p.program->history().size();
  // Unhiding happens only for an item that is hidden; otherwise each open would add an undo step
  // that changes nothing.
  ASSERT_TRUE(p.call("open_hidden_item", {{"id", "seed-google"}}).ok);
  EXPECT_EQ(p.program->history().size(), entries);
}

TEST(SitesCommands, CtxSiteSizeChecksTheLabelAndStoresTheSizeWithOneUndoEntry) {
  SiteProgram p;
  // Two different checks. "site" and "dock" lack the "site-" prefix and are no site windows at
  // all; "site-" passes that check and fails later, because no window has the label.
  EXPECT_EQ(p.call("ctx_site_size", {{"label", "site"}, {"size", "small"}}).json, "\"不是站点窗口\"");
  EXPECT_EQ(p.call("ctx_site_size", {{"label", "dock"}, {"size", "small"}}).json, "\"不是站点窗口\"");
  EXPECT_EQ(p.call("ctx_site_size", {{"label", "site-"}, {"size", "small"}}).json, "\"那个站点窗口已经关了\"");

  ASSERT_TRUE(p.call("open_item", {{"id", "seed-github"}}).ok);
  // Taken after the open, so only size changes are counted.
  size_t before = p.program->history().size();
  struct Case {
    const char* word;
    const char* stored;
  } cases[] = {{"small", "small"}, {"phone", "phone"}, {"medium", "medium"}, {"huge", "large"}, {"large", "large"}};
  for (const auto& c : cases) {
    auto a = p.call("ctx_site_size", {{"label", kGithub}, {"size", c.word}});
    ASSERT_TRUE(a.ok) << c.word << " " << a.json;
    // Success carries no value, which is null in JSON.
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(p.program->store().find_item(p.program->state(), "seed-github")->size, c.stored) << c.word;
  }
  // "large" after "huge" (= large) changed nothing.
  EXPECT_EQ(p.program->history().size(), before + 4);
  EXPECT_EQ(p.program->history().rows().front().label, "窗口尺寸「GitHub」");
}

TEST(SitesCommands, ExitSavesGeometryAndDeletingTheItemDestroysItsWindow) {
  SiteProgram p;
  ASSERT_TRUE(p.call("open_item", {{"id", "seed-google"}}).ok);
  std::string label = site_label_for("item:seed-google");
  // Moved away from where it was placed, so the saved x can only come from the window's position
  // at exit.
  ASSERT_TRUE(p.shell.set_position(label, 40, 50).ok());
  // Saves the windows still open, without closing them: the same window is there for the deletion
  // below.
  p.program->on_exit_requested();
  auto st = store::load_window_states(p.dir.path() / "config");
  ASSERT_EQ(st.count("item:seed-google"), 1u);
  EXPECT_EQ(st["item:seed-google"].x, 40);

  ASSERT_TRUE(p.call("delete_item", {{"id", "seed-google"}}).ok);
  // The window's removal is posted to the main thread, so the queue must run before the check.
  p.shell.run_posted();
  EXPECT_FALSE(p.shell.has_window(label));
}

TEST(SitesCommands, HomeAndDocumentationOpenTheProductSitesPages) {
  SiteProgram p;
  ASSERT_EQ(p.call("open_home", json::object()).json, "null");
  // These pages belong to no item, so the label is the hash of the address itself; a changed
  // address would give another label and an empty spec here.
  auto home = p.views->spec(site_label_for("https://tavixdock.app/"));
  ASSERT_TRUE(home);
  EXPECT_EQ(home->title, "官网");
  ASSERT_EQ(p.call("open_doc", {{"kind", "extension"}}).json, "null");
  auto doc = p.views->spec(site_label_for("https://tavixdock.app/document/#/extension"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->title, "使用文档");
  // An unknown kind is refused, and the message repeats the word as it was sent.
  auto bad = p.call("open_doc", {{"kind", "Local"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, "\"未知的文档页面：Local\"");
}

TEST(SitesCommands, AnIndicatorClickWithoutAHostSaysSo) {
  SiteProgram p;
  // Saved with a fixed id so that the click can name it.
  auto made = p.call("save_item", {{"item", {{"id", "dot1"}, {"name", "Dot"}, {"kind", "indicator"}, {"script", ""}}}});
  ASSERT_TRUE(made.ok) << made.json;
  // No script: never a host, so the click is refused (the "no script" error
  // once the supervisor has passed, "not running" before).
  auto r = p.call("open_item", {{"id", "dot1"}});
  EXPECT_FALSE(r.ok);
  // Both texts are accepted because the answer depends on whether the supervisor has run yet.
  EXPECT_TRUE(r.json == "\"指示器未运行\"" || r.json == "\"指示器还没有脚本\"") << r.json;
}

TEST(SitesCommands, InstallJoinsTheDisplayChangeAndKeepsTheBarsOtherHooks) {
  // Keeps the delays and drops the callbacks: this test asks only whether the passes are planned,
  // not what they do.
  struct Timers final : dock::Scheduler {
    std::vector<std::chrono::milliseconds> delays;
    void after(std::chrono::milliseconds d, std::function<void()>) override { delays.push_back(d); }
  } timers;
  testing::TempDir dir;
  platform::FakeShell shell;
  // Only the shell and the timers are filled in, which is enough to plan the passes.
  SiteDeps d;
  d.shell = &shell;
  d.timers = &timers;
  SiteWindows sites(std::move(d));
  store::ItemStore store(store::StoreOptions{dir.path()});
  dock::DockBar bar(dock::DockDeps{});
  int woken = 0;
  dock::DockHooks hooks;
  // Set before install, which must add its own hook to those present; replacing the whole set
  // would lose this one, and the count below would stay 0.
  hooks.wake_fullscreen = [&] { ++woken; };
  bar.set_hooks(hooks);

  testing::WiringRig rig;
  kernel::Wiring w = rig.wiring(kernel::AppHandle{});
  runs::Runs runs{runs::RunEnv{}};  // only the open rows use it
  install(w, sites, store, &bar, runs);
  ASSERT_TRUE(bar.hooks().display_changed);
  // Called the way the bar would on a display change; the three delays show that the hook leads to
  // SiteWindows.
  bar.hooks().display_changed();
  EXPECT_EQ(timers.delays, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(600),
                                                                    std::chrono::milliseconds(2000),
                                                                    std::chrono::milliseconds(5000)}));
  bar.hooks().wake_fullscreen();
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace tavix::sites

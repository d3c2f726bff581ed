// The market as the program runs it: the page commands through the
// dispatcher, the agent API's routes, and the catalogue fetched with curl
// from the tests' product server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/router.h"
#include "agent/server.h"
#include "store/item_store.h"
#include "store/app_state.h"
#include "support/product_server.h"
#include "support/test_program.h"

namespace tavix {
namespace {

using nlohmann::json;

// Polls cond every 10 ms and gives up after 20 seconds, so a fetch that never ends fails the
// caller's ASSERT_TRUE instead of hanging the test. cond is tried before the clock is read, so it
// runs at least once.
bool wait_until(const std::function<bool()>& cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Members are destroyed in reverse order, so the rig goes down before the server its program
// fetches from. Keep server declared first.
struct ProgramMarket : ::testing::Test {
  testing::ProductServer server;
  std::unique_ptr<testing::ProgramRig> rig;
  agent::AgentServices svc;
  std::string help;

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    server.route("GET /api/marketplace",
                 {{"body", R"({"entries":[{"slug":"one","name":"第一个","summary":"s1","entry":"npx -y one","port":"3001"},
                                           {"slug":"two","name":"Two","entry":"npx -y two"},
                                           {"slug":"three","name":"Three","entry":"npx -y three"}]})"}});
    app::ProgramOptions opts;
    std::string site = server.url() + "/";
    // Overrides a single variable, which points the catalogue's site at the local server; other
    // names still read the real environment. site is captured by value because the function
    // outlives SetUp.
    opts.env = [site](std::string_view name) -> std::optional<std::string> {
      if (name == "TAVIX_PRODUCT_SITE") return site;
      return env_value(name);
    };
    rig = std::make_unique<testing::ProgramRig>(std::move(opts));
    svc = rig->program->agent().services();
    help = agent::help_text(svc.version);
  }
  // Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so can't stand in a
  // function that returns json.
  json get_market() {
    auto a = rig->call("get_market", "{}", "settings");
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }
  // Calls the router directly, with no socket. The same kToken goes into the header and in as the
  // expected token, so requests made here carry matching credentials.
  http::HttpResponse api(std::string method, std::string path, std::string body = {}) {
    http::HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.headers.emplace_back("authorization", std::string("Bearer ") + kToken);
    agent::RouteContext ctx{rig->program->handle(), &svc, &help};
    return agent::answer(ctx, r, kToken);
  }
};

TEST_F(ProgramMarket, FetchListsInstallThroughPageAndApi) {
  EXPECT_EQ(rig->call("get_market", "{}", "settings").json,
            R"({"loading":false,"loaded":false,"error":"","entries":[],"installed":[]})");
  // The command answers null at once and the catalogue arrives later in the market state, hence
  // the polling of get_market.
  auto f = rig->call("fetch_market", "{}", "settings");
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.json, "null");
  ASSERT_TRUE(wait_until([&] { return get_market()["loaded"] == true; }));
  json s = get_market();
  ASSERT_EQ(s["entries"].size(), 3u);
  EXPECT_EQ(s["entries"][0]["name"], "第一个");
  auto reqs = server.requests("/api/marketplace");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].value("query", ""), "lang=zh");

  auto add = rig->call("add_market_item", R"({"slug":"one"})", "settings");
  ASSERT_TRUE(add.ok) << add.json;
  // The reply is a JSON string, quotes included, so it is parsed before comparing.
  EXPECT_EQ(json::parse(add.json), "已添加到停靠栏：第一个");
  auto missing = rig->call("add_market_item", "{}", "settings");
  EXPECT_FALSE(missing.ok);

  // The agent API: the same state with keys in byte order, an install by the agent.
  auto g = api("GET", "/market");
  EXPECT_EQ(g.status, 200);
  json gj = json::parse(g.body);
  EXPECT_EQ(gj["installed"], json::array({"one"}));
  // rfind with position 0 tests for a prefix. The raw text is compared because parsing would lose
  // the key order being checked.
  EXPECT_EQ(g.body.rfind(R"({"entries":[{"description":"")", 0), 0u);
  auto again = api("POST", "/market/install", R"({"slug":"one"})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body), (json{{"message", "已更新「第一个」"}, {"ok", true}}));
  // Counts the items that carry this slug: the page added it and the agent installed it again, so
  // 1 means the second install updated the item instead of adding another.
  size_t ones = 0;
  for (const Item& it : rig->program->state().items()) ones += it.market == "one";
  EXPECT_EQ(ones, 1u);
  EXPECT_EQ(rig->program->store().history().rows().front().actor, "agent");

  EXPECT_EQ(api("POST", "/market/install", R"({"slug":"nope"})").body, R"({"error":"扩展市场里没有这条，先刷新一下"})");
  EXPECT_EQ(api("POST", "/market/install", R"({"slug":1})").body, R"({"error":"body 需要形如 {\"slug\":\"...\"}"})");
  EXPECT_EQ(api("POST", "/market/install", "").status, 400);
  // Only the start is compared, since the rest of the message depends on the parse error.
  EXPECT_EQ(api("POST", "/market/install", "{x").body.rfind(R"({"error":"body 不是有效 JSON：)", 0), 0u);
  auto fetch = api("POST", "/market/fetch");
  EXPECT_EQ(fetch.status, 202);
  EXPECT_EQ(fetch.body, R"({"accepted":true})");
  EXPECT_EQ(api("PUT", "/market").status, 405);
  // 202 comes back before the fetch is done, so wait for it to end before the fixture is torn
  // down.
  ASSERT_TRUE(wait_until([&] { return get_market()["loading"] == false; }));
}

TEST_F(ProgramMarket, AnHtmlAnswerIsAFailureWithTheReadersText) {
  // Takes the place of the catalogue route set in SetUp, under the same key.
  server.route("GET /api/marketplace", {{"body", "<html>busy</html>"}, {"type", "text/html"}});
  ASSERT_TRUE(rig->call("fetch_market", "{}", "settings").ok);
  // Waits on loading, as loaded stays false after a failure. This relies on fetch_market setting
  // loading before it returns: otherwise the initial false would end the wait at once.
  ASSERT_TRUE(wait_until([&] { return get_market()["loading"] == false; }));
  json s = get_market();
  EXPECT_FALSE(s["loaded"].get<bool>());
  EXPECT_EQ(s["error"].get<std::string>().rfind("市场数据不是有效 JSON：", 0), 0u);
}

}  // namespace
}  // namespace tavix

// The agent API's router and handlers on a whole program in a temporary
// folder: requests go to the same answer() the server calls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "history/history.h"
#include "prefs/apply.h"
#include "runs/runs.h"
#include "prefs/prefs_file.h"
#include "records/item.h"
#include "records/status.h"
#include "store/item_store.h"
#include "agent/rig.h"
#include "http/request_reader.h"
#include "support/route_rows.h"

namespace tavix::testing {
namespace {

using nlohmann::json;

// Every test gets a fresh RouterRig, so its own program in its own temporary folder. The helpers
// work on the same store and state that the routes use: a test sets up its items as Actor::User,
// sends a request, then reads the effect from the store directly instead of trusting the answer
// alone.
class AgentRouter : public ::testing::Test {
 protected:
  RouterRig rig;
  store::Ctx ctx() { return store::Ctx{rig.program->state(), nullptr}; }
  store::ItemStore& store() { return rig.program->store(); }
  // Only the given items on the dock, no undo history.
  void items_only(std::initializer_list<std::pair<std::string, std::string>> ids_and_urls) {
    // A failed ASSERT in here returns from this helper only; the test that called it runs on with
    // a half-made list, so the first failure reported is the one to read.
    ASSERT_TRUE(store().ensure_items_loaded(rig.program->state()).ok());
    for (const Item& it : rig.program->state().items()) ASSERT_TRUE(store().remove_item(ctx(), it.id, Actor::User).ok());
    for (const auto& [id, url] : ids_and_urls) {
      Item it;
      it.id = id;
      it.name = "n-" + id;
      it.url = url;
      ASSERT_TRUE(store().upsert_item(ctx(), it, Actor::User).ok());
    }
    // Cleared last, because the edits above are recorded too. Tests rely on it: DeleteOrderAndUndo
    // expects 409 from its first undo, and PostItemsGoesThroughTheStoreAsTheAgent counts exactly
    // two rows.
    store().history().clear();
  }
  // Ids in item order, so comparing with a list checks the order as well as which items exist.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const Item& it : rig.program->state().items()) out.push_back(it.id);
    return out;
  }
};

TEST_F(AgentRouter, RoutesByMethodAndDecodedSegments) {
  items_only({{"abc", "https://a.example"}, {"a/b", "https://b.example"}});
  struct Row {
    const char* method;
    const char* target;
    int status;
    json body;
  };
  // 405 is expected on fixed paths that exist under another method, such as /undo and /state. A
  // wrong method under /items/{id} is a 404 instead, as the POST and PATCH rows show. The HEAD
  // rows expect no fallback to GET.
  const Row rows[] = {
      {"GET", "/undo", 405, {{"error", "GET 不支持这个路径"}}},
      {"DELETE", "/items", 405, {{"error", "DELETE 不支持这个路径"}}},
      {"POST", "/items/abc", 404, {{"error", "没有这个端点：POST /items/abc"}}},
      {"GET", "/", 404, {{"error", "没有这个端点：GET /"}}},
      {"GET", "/items/order", 404, {{"error", "没有这个图标：order"}}},  // GET /items/{id}
      {"HEAD", "/state", 405, {{"error", "HEAD 不支持这个路径"}}},
      {"HEAD", "/x", 404, {{"error", "没有这个端点：HEAD /x"}}},
      {"PATCH", "/items/abc", 404, {{"error", "没有这个端点：PATCH /items/abc"}}},
      {"GET", "/items/abc/nope", 404, {{"error", "没有这个端点：GET /items/abc/nope"}}},
  };
  for (const Row& r : rows) {
    auto a = rig.send(r.method, r.target);
    EXPECT_EQ(a.status, r.status) << r.method << " " << r.target;
    EXPECT_EQ(a.body, r.body) << r.method << " " << r.target;
  }
  // An encoded slash stays inside its segment; empty segments are dropped.
  auto slash = rig.send("GET", "/items/a%2Fb");
  // Holds only if the path is split before it is decoded. Decoded first, a%2Fb would give the
  // segments "items", "a", "b", and the item "a/b" could not be reached.
  EXPECT_EQ(slash.status, 200);
  EXPECT_EQ(slash.body["id"], "a/b");
  auto doubled = rig.send("GET", "/items//abc/");
  EXPECT_EQ(doubled.status, 200);
  EXPECT_EQ(doubled.body["id"], "abc");
  // Pins the number of keys in a single item's answer; a key added or dropped there has to be
  // changed here too.
  EXPECT_EQ(doubled.body.size(), 19u);
}

// Only what waits on nothing is answered on the server's reading thread:
// every other route may take locks, write files or stop runs.
TEST(AgentAnswersAtOnce, OnlyOptionsAndHelp) {
  struct Row {
    const char* method;
    const char* target;
    bool at_once;
  };
  // The rule works on method and segments, not on the raw path: "//help/" comes down to the one
  // segment "help" and counts, "/help/x" has a second segment and does not, and POST /help fails
  // on its method.
  const Row rows[] = {{"OPTIONS", "/anything", true}, {"GET", "/help", true},     {"GET", "//help/", true},
                      {"POST", "/help", false},       {"GET", "/state", false},   {"PUT", "/prefs", false},
                      {"GET", "/help/x", false},      {"GET", "/items", false}};
  for (const Row& r : rows) EXPECT_EQ(agent::answers_at_once(request(r.method, r.target)), r.at_once) << r.target;
}

TEST_F(AgentRouter, TokenIsCheckedBeforeRoutingButNotForOptions) {
  // Builds the request by hand because rig.send always adds a valid token. An empty auth leaves
  // the header out altogether, which is a different case from a header without a token.
  auto plain = [&](std::string method, std::string target, std::string auth) {
    http::HttpRequest r = request(std::move(method), std::move(target));
    if (!auth.empty()) r.headers.emplace_back("authorization", auth);
    return agent::answer(rig.ctx, r, kToken);
  };
  const std::string refused = json{{"error", agent::kTokenRefused}}.dump();
  EXPECT_EQ(plain("OPTIONS", "/anything", "").status, 200);
  EXPECT_EQ(plain("OPTIONS", "/anything", "").body, R"({"ok":true})");
  // The path does not exist, yet the answer is 401 and not 404: without the token a caller is not
  // told which routes there are.
  auto unknown = plain("GET", "/no/such/path", "");
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(unknown.body, refused);
  // The scheme is accepted in lower case too, and the token may come in the query instead of the
  // header.
  EXPECT_EQ(plain("GET", "/state", std::string("bearer ") + kToken).status, 200);
  EXPECT_EQ(plain("GET", std::string("/state?token=") + kToken, "").status, 200);
  EXPECT_EQ(plain("GET", "/state", "Bearer").status, 401);
  // Drops the token's first character and appends "0", so the wrong token still has 64 characters
  // and cannot be refused for its length alone.
  EXPECT_EQ(plain("GET", "/state", std::string("Bearer ") + std::string(kToken).substr(1) + "0").status, 401);
}

TEST_F(AgentRouter, PostItemsGoesThroughTheStoreAsTheAgent) {
  items_only({{"keep", "https://k.example"}});
  // A name alone: a web site without an address, refused with the store's text.
  Item name_only;
  name_only.name = "x";
  // Asking the store directly first gives the exact refusal to expect, so the route is held to
  // passing on the store's text whatever its wording is.
  auto expected = store().upsert_item(ctx(), name_only, Actor::Agent);
  ASSERT_FALSE(expected.ok());
  auto refused = rig.send("POST", "/items", R"({"name":"x"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, (json{{"error", expected.error()}}));
  // Neither the direct call nor the request left anything behind: a refused item does not touch
  // the list.
  EXPECT_EQ(ids(), std::vector<std::string>{"keep"});

  // No id, kind or size is sent. The answer carries the new id, and the checks below pin the kind
  // and size such an item ends up with and its place at the end of the list.
  auto made = rig.send("POST", "/items", R"({"name":"Docs","url":"https://docs.example"})");
  ASSERT_EQ(made.status, 200) << made.text;
  std::string id = made.body["id"];
  auto item = store().find_item(rig.program->state(), id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "website");
  EXPECT_EQ(item->size, "large");
  EXPECT_EQ(ids().back(), id);

  // An id that exists makes the same route a replacement: the answer repeats the id and the stored
  // item has the new name.
  auto replaced = rig.send("POST", "/items", R"({"id":"keep","name":"Kept","url":"https://k2.example"})");
  ASSERT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.body, (json{{"id", "keep"}}));
  EXPECT_EQ(store().find_item(rig.program->state(), "keep")->name, "Kept");
  auto rows = store().history().rows();
  // Two rows for two accepted requests: the refused attempts above added none. The newest comes
  // first, so rows[0] is the replacement and rows[1] the creation.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "修改「Kept」");
  EXPECT_EQ(rows[0].actor, "agent");
  EXPECT_EQ(rows[1].actor, "agent");

  auto history = rig.send("GET", "/history");
  ASSERT_EQ(history.status, 200);
  EXPECT_EQ(history.body[0]["actor"], "agent");
  EXPECT_EQ(history.body[0]["label"], "修改「Kept」");

  // Valid JSON with a field of the wrong type gets its own message, apart from the one for a body
  // that does not parse. rfind(prefix, 0) == 0 tests only how the text begins, so the detail after
  // it is free to change.
  auto bad_fields = rig.send("POST", "/items", R"({"name":5})");
  EXPECT_EQ(bad_fields.status, 400);
  EXPECT_EQ(bad_fields.body["error"].get<std::string>().rfind("图标字段无效：", 0), 0u) << bad_fields.text;
}

TEST_F(AgentRouter, PutItemReplacesTheWholeItemUnderThePathsId) {
  items_only({{"abc", "https://a.example"}});
  ASSERT_TRUE(store().set_hidden(ctx(), "abc", true, Actor::User).ok());
  ASSERT_TRUE(store()
                  .upsert_item(ctx(),
                               [&] {
                                 // Starts from the stored item, read after set_hidden, so the copy
                                 // carries hidden = true along with the new badge. The PUT below
                                 // then has two fields to reset, not one.
                                 Item it = *store().find_item(rig.program->state(), "abc");
                                 it.badge = "new";
                                 return it;
                               }(),
                               Actor::User)
                  .ok());

  // A bad body is told before the unknown id.
  auto bad = rig.send("PUT", "/items/nobody", "{not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"].get<std::string>().rfind("body 不是有效 JSON：", 0), 0u) << bad.text;
  // With a good body the unknown id is what remains wrong, and the answer is 404: PUT does not
  // create items, unlike POST /items.
  auto unknown = rig.send("PUT", "/items/nobody", R"({"name":"n","url":"https://n.example"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, (json{{"error", "没有这个图标：nobody"}}));

  // The body names another id on purpose. The one in the path wins, and the ids() check shows that
  // no item "other" was made beside it.
  auto put = rig.send("PUT", "/items/abc", R"({"id":"other","name":"A2","url":"https://a2.example"})");
  ASSERT_EQ(put.status, 200) << put.text;
  EXPECT_EQ(put.body, (json{{"id", "abc"}}));
  EXPECT_EQ(ids(), std::vector<std::string>{"abc"});
  auto item = *store().find_item(rig.program->state(), "abc");
  EXPECT_EQ(item.name, "A2");
  EXPECT_FALSE(item.hidden);       // left out: shown again
  EXPECT_EQ(item.badge, "");       // left out: no badge
  EXPECT_EQ(store().history().rows()[0].actor, "agent");
}

TEST_F(AgentRouter, DeleteOrderAndUndo) {
  items_only({{"a", "https://a.example"}, {"b", "https://b.example"}});
  // Depends on items_only having emptied the history; a leftover setup step would be undone here
  // and answered with 200.
  auto none = rig.send("POST", "/undo");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, (json{{"error", "没有可以撤销的修改"}}));

  // Deleting an id that is not there counts as success, so a repeated DELETE does no harm. The
  // list is checked to be unchanged.
  auto gone = rig.send("DELETE", "/items/nobody");
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.body, (json{{"ok", true}}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));

  // Elements that are not texts are dropped before the store checks the list.
  auto order = rig.send("POST", "/items/order", R"({"ids":["b",1,"a"]})");
  // ["b",1,"a"] becomes ["b","a"], whose length 2 matches the item count. Had the 1 been kept, the
  // list would have three elements for two items.
  EXPECT_EQ(order.status, 200) << order.text;
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));
  const json shape = {{"error", "body 需要形如 {\"ids\":[...]}"}};
  // A text in place of the list, an empty body, an array instead of an object, and a wrong key:
  // all get the same shape message. The empty body is thus not reported as broken JSON.
  for (const char* body : {R"({"ids":"a"})", "", "[]", R"({"id":["a","b"]})"}) {
    auto r = rig.send("POST", "/items/order", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, shape) << body;
  }
  // The shape is right here, so this refusal comes from the length check: one id for two items.
  auto short_list = rig.send("POST", "/items/order", R"({"ids":["a"]})");
  EXPECT_EQ(short_list.status, 400);
  EXPECT_EQ(short_list.body, (json{{"error", "order length 1 != item count 2"}}));

  // Undoes the accepted reordering, which also shows that the refused bodies after it recorded no
  // step of their own.
  auto undone = rig.send("POST", "/undo");
  EXPECT_EQ(undone.status, 200);
  EXPECT_EQ(undone.body, (json{{"undone", "已撤销：调整图标顺序"}}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));

  auto del = rig.send("DELETE", "/items/a");
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(store().history().rows()[0].actor, "agent");
}

TEST_F(AgentRouter, ABodyNestedFarTooDeepIsABadBody) {
  items_only({});
  // The brackets balance, so this is well-formed JSON, 200000 characters on one line. It can be
  // refused only for its depth, and has to be refused with an answer rather than by running out of
  // stack.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  for (const char* target : {"/items", "/items/order"}) {
    auto r = rig.send("POST", target, deep);
    EXPECT_EQ(r.status, 400);
    std::string e = r.body["error"];
    EXPECT_EQ(e.rfind("body 不是有效 JSON：", 0), 0u) << e;
    EXPECT_NE(e.find("line 1"), std::string::npos) << e;
  }
  auto prefs = rig.send("PUT", "/prefs", deep);
  EXPECT_EQ(prefs.status, 400);
}

TEST_F(AgentRouter, RunActionsAnswerAtOnceAndReportFailuresToTheLog) {
  items_only({{"site", "https://s.example"}});
  // Made before the request, so that a line the background task writes early is not missed. It
  // goes at the end of the test body, while the fixture's program is still alive.
  LogLines log;
  // Fails the same way directly, to learn the text that the log line must carry.
  auto expected = rig.program->runs().start_item("nope");
  ASSERT_FALSE(expected.ok());
  auto started = rig.send("POST", "/items/nope/start");
  // 202 comes back even though the id is unknown: the start runs in the background and its outcome
  // is not in the answer. That is why the failure is waited for in the log.
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.text, R"({"accepted":true,"id":"nope"})");
  EXPECT_TRUE(wait_until([&] { return log.has("[agent] 后台任务失败：" + expected.error()); }));

  // The item exists but is not running, so the click is a 409 conflict, not a 404.
  auto click = rig.send("POST", "/items/site/click");
  EXPECT_EQ(click.status, 409);
  EXPECT_EQ(click.body, (json{{"error", "指示器未运行"}}));
  // Stopping what does not run, or does not even exist, succeeds, whereas the log of an unknown id
  // further down is a 404.
  auto stop = rig.send("POST", "/items/nope/stop");
  EXPECT_EQ(stop.status, 200);
  EXPECT_EQ(stop.body, (json{{"ok", true}}));

  auto log_answer = rig.send("GET", "/items/site/log");
  ASSERT_EQ(log_answer.status, 200);
  EXPECT_EQ(log_answer.body["id"], "site");
  EXPECT_TRUE(log_answer.body["log"].is_array());
  EXPECT_EQ(rig.send("GET", "/items/nope/log").status, 404);
}

// GET /state and POST /icons/refresh against a fake item runtime: the run
// states pass whole, only items with a run record appear, and the refresh
// gets every address that is not blank, as stored, in item order.
TEST_F(AgentRouter, StateAndIconRefreshGoToTheItemRuntime) {
  items_only({{"a", "https://a.example"}, {"b", "https://b.example"}});
  Item local;
  local.id = "c";
  local.name = "Local";
  local.kind = "local";
  local.command = "true";
  ASSERT_TRUE(store().upsert_item(ctx(), local, Actor::User).ok());
  RunState running;
  running.running = true;
  running.url = "http://127.0.0.1:9/";
  // rig.ctx holds a pointer to rig.svc, so replacing a member here takes effect on the next
  // request without building the context again.
  rig.svc.run_states = [running] { return RunStateMap{{"c", running}}; };
  std::vector<std::vector<std::string>> refreshed;
  rig.svc.icon_refresh = [&](std::vector<std::string> urls) { refreshed.push_back(std::move(urls)); };

  auto state = rig.send("GET", "/state");
  ASSERT_EQ(state.status, 200);
  // Three items but one runtime entry: "a" and "b" have no run record and are left out, not listed
  // as stopped.
  EXPECT_EQ(state.body["runtime"].size(), 1u);
  EXPECT_EQ(state.body["runtime"]["c"], write_value(running));
  EXPECT_EQ(state.body["items"].size(), 3u);

  auto r = rig.send("POST", "/icons/refresh");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (json{{"ok", true}}));
  // One call with the whole list, not one call per address.
  ASSERT_EQ(refreshed.size(), 1u);
  std::vector<std::string> want;
  for (const Item& it : rig.program->state().items())
    if (it.kind == "website") want.push_back(it.url);
  EXPECT_EQ(refreshed[0], want);
  // Guards the comparison above: with no website in the list, two empty lists would match and
  // prove nothing. The local item "c" has no address and adds none.
  EXPECT_EQ(want.size(), 2u);
}

TEST_F(AgentRouter, PutPrefsTakesOnlyTheAcceptedShapes) {
  struct Row {
    const char* body;
    uint32_t icon_size;
    bool show_labels;
  };
  // Defaults: iconSize 34, showLabels true.
  const Row rows[] = {
      {R"({"iconSize":"40"})", 34, true},        {R"({"iconSize":40.0})", 34, true},
      {R"({"iconSize":-1})", 34, true},          {R"({"iconSize":null})", 34, true},
      {R"({"iconSize":true})", 34, true},        {R"({"iconSize":4e1})", 34, true},
      {R"({"showLabels":0})", 34, true},         {R"({"showLabels":"false"})", 34, true},
      {R"({"iconSize":4294967336})", 40, true},  {R"({"iconSize":40,"showLabels":false})", 40, false},
  };
  for (const Row& r : rows) {
    // Defaults are written again for each row, so a value accepted in one row cannot pass for the
    // result of the next.
    ASSERT_TRUE(prefs::write_prefs(rig.config(), default_prefs()).ok());
    auto a = rig.send("PUT", "/prefs", r.body);
    // A value of the wrong shape is skipped without an error: the answer is 200 and the stored
    // default stays. Only a plain non-negative integer sets iconSize, so 40.0 and 4e1 do not
    // count. 4294967336 is 2^32 + 40 and is cut to 32 bits, which leaves 40.
    EXPECT_EQ(a.status, 200) << r.body;
    EXPECT_EQ(a.body, (json{{"ok", true}})) << r.body;
    AppPrefs p = prefs::load_prefs(rig.config());
    EXPECT_EQ(p.iconSize, r.icon_size) << r.body;
    EXPECT_EQ(p.showLabels, r.show_labels) << r.body;
  }

  // syncKey and lang are not the agent's to change; GET /prefs never shows the key.
  ASSERT_TRUE(prefs::update_prefs(rig.config(), [](AppPrefs& p) {
                p.syncKey = "secret-key";
                p.lang = "zh";
              }).ok());
  auto ignored = rig.send("PUT", "/prefs", R"({"syncKey":"other","lang":"en"})");
  EXPECT_EQ(ignored.status, 200);
  // Read from the stored prefs, because GET /prefs blanks the key and could not show whether it
  // was changed.
  EXPECT_EQ(prefs::load_prefs(rig.config()).syncKey, "secret-key");
  EXPECT_EQ(prefs::load_prefs(rig.config()).lang, "zh");
  auto shown = rig.send("GET", "/prefs");
  // The field is present but empty, although a key is stored; GET /state must blank it in the same
  // way.
  EXPECT_EQ(shown.body["syncKey"], "");
  EXPECT_EQ(shown.body["lang"], "zh");
  auto state = rig.send("GET", "/state");
  EXPECT_EQ(state.body["prefs"]["syncKey"], "");
  EXPECT_EQ(state.body["version"], rig.svc.version);
  EXPECT_TRUE(state.body["runtime"].is_object());
  EXPECT_TRUE(state.body["items"].is_array());

  const json not_object = {{"error", "body 必须是 JSON 对象"}};
  // Unlike a single field of the wrong shape, a body that is no object at all is refused. The
  // empty body falls under this message too.
  for (const char* body : {"[]", "", "3"}) {
    auto r = rig.send("PUT", "/prefs", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.body, not_object) << body;
  }
}

// The merge is one read-modify-write: a settings save at the same moment
// keeps its field.
TEST_F(AgentRouter, PutPrefsKeepsAConcurrentSave) {
  // Repeated because the two saves overlap only by chance; one round could pass even with a lost
  // update. If either side wrote back prefs it had read before the other's save, iconSize or theme
  // would be back at its default.
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(prefs::write_prefs(rig.config(), default_prefs()).ok());
    std::thread other([&] {
      (void)prefs::save_prefs_with(rig.program->handle(), [](AppPrefs& p) { p.theme = "dark"; },
                                   *rig.program->handle().apply);
    });
    auto a = rig.send("PUT", "/prefs", R"({"iconSize":44})");
    // Joined before the first ASSERT after it: an ASSERT that fails returns at once, and
    // destroying a std::thread that is still joinable ends the whole process.
    other.join();
    ASSERT_EQ(a.status, 200);
    AppPrefs p = prefs::load_prefs(rig.config());
    EXPECT_EQ(p.iconSize, 44u);
    EXPECT_EQ(p.theme, "dark");
  }
}

TEST_F(AgentRouter, HelpIsOneFixedDocument) {
  auto zh = rig.send("GET", "/help");
  ASSERT_EQ(zh.status, 200);
  const json& d = zh.body;
  // The parsed object iterates in key order whatever the text had, so this checks which keys
  // exist. Their order in the text is checked on zh.text below.
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"auth", "endpoints", "itemFields", "notes", "service", "version"}));
  EXPECT_EQ(d["service"], "TavixDock agent API");
  EXPECT_EQ(d["version"], rig.svc.version);
  EXPECT_NE(d["auth"].get<std::string>().find("~/.local/share/app.tavix.dock/agent.json"), std::string::npos);
  ASSERT_EQ(d["endpoints"].size(), 19u);
  EXPECT_EQ(d["endpoints"].front(), (json{{"m", "GET"}, {"p", "/help"}, {"d", "这张表"}}));
  EXPECT_EQ(d["endpoints"].back(), (json{{"m", "POST"}, {"p", "/undo"}, {"d", "撤销一步"}}));
  EXPECT_EQ(d["itemFields"].size(), 17u);
  EXPECT_FALSE(d["itemFields"].contains("id"));
  EXPECT_FALSE(d["itemFields"].contains("market"));
  EXPECT_EQ(d["notes"].size(), 5u);
  // Rows read d, m, p: keys in byte order everywhere.
  EXPECT_NE(zh.text.find(R"({"d":"这张表","m":"GET","p":"/help"})"), std::string::npos);

  // Switching the interface to English must not change a byte: the help text was built once, when
  // the rig was made, and has no second language.
  rig.program->ui().english.store(true);
  auto en = rig.send("GET", "/help");
  EXPECT_EQ(en.text, zh.text);
  // Without the token it is refused like every route.
  EXPECT_EQ(agent::answer(rig.ctx, request("GET", "/help"), kToken).status, 401);
}


// Each row of the table is reachable (no earlier row takes its requests)
// and runs where the server's rule said before the table existed: only the
// preflight and the fixed help document on the loop; nothing long-lived.
// The exported rules are the rows' own.
TEST(AgentRouteTable, EveryRowRunsWhereTheServersRuleSaid) {
  const auto rows = agent::route_rows();
  // An empty table would skip the loop and pass without checking anything.
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    http::HttpRequest req = sample_request(rows[i]);
    const std::string what = req.method + " " + req.path;
    // Looks up which row answers a request made for row i. If an earlier, broader row matched it
    // first, the index would be smaller than i and row i could never run.
    EXPECT_EQ(answering_row(rows, req), i) << what << " is taken by an earlier row";
    auto seg = http::path_segments(req.path);
    // The rule is written out again here, independent of the table, so a row whose mark is changed
    // by mistake disagrees with it.
    const bool was_at_once =
        req.method == "OPTIONS" || (req.method == "GET" && seg == std::vector<std::string>{"help"});
    EXPECT_EQ(rows[i].runs == http::Runs::AtOnce, was_at_once) << what;
    EXPECT_NE(rows[i].runs, http::Runs::LongLived) << what;
    EXPECT_EQ(agent::answers_at_once(req), rows[i].runs == http::Runs::AtOnce) << what;
  }
}

// A body is read only for a route that reads JSON, and only once the token
// passed; every other request's body is never read.
TEST(AgentRouteTable, ABodyOnlyForTheWriteRoutesAndOnlyWithTheToken) {
  struct Row {
    const char* method;
    const char* target;
    std::size_t with_token;
  };
  // with_token is the limit once the token is accepted, and 0 means the body is not read. POST
  // /undo and the start route change things but take no JSON, so they stay at 0, as do unknown
  // paths and wrong methods.
  const Row rows[] = {
      {"POST", "/items", http::kMaxBodyBytes},      {"PUT", "/items/abc", http::kMaxBodyBytes},
      {"POST", "/items/order", http::kMaxBodyBytes}, {"PUT", "/prefs", http::kMaxBodyBytes},
      {"POST", "/market/install", http::kMaxBodyBytes}, {"POST", "/undo", 0},
      {"POST", "/items/abc/start", 0},               {"DELETE", "/items/abc", 0},
      {"GET", "/state", 0},                          {"OPTIONS", "/items", 0},
      {"POST", "/nothing/here", 0},                  {"PATCH", "/prefs", 0},
  };
  for (const Row& r : rows) {
    http::HttpRequest head = request(r.method, r.target);
    EXPECT_EQ(agent::body_limit(head, kToken), 0u) << r.method << " " << r.target << " without the token";
    head.headers.emplace_back("authorization", std::string("Bearer ") + kToken);
    EXPECT_EQ(agent::body_limit(head, kToken), r.with_token) << r.method << " " << r.target;
    // The token in the query must open the body just as the header does; otherwise such a request
    // would pass the token check but have its body ignored.
    EXPECT_EQ(agent::body_limit(request(r.method, std::string(r.target) + "?token=" + kToken), kToken), r.with_token)
        << r.method << " " << r.target;
  }
}

// The help document and the table list the same routes, so neither can
// gain a route the other lacks.
TEST(AgentRouteTable, HelpListsEveryRouteOfTheTable) {
  std::set<std::string> helped;
  json doc = json::parse(agent::help_text("1"));
  for (const json& e : doc["endpoints"]) {
    std::string path = e["p"].get<std::string>();
    // Turns the help's ":id" into the table's "{id}". The loop ends because the replacement does
    // not contain ":id" itself.
    for (std::size_t at; (at = path.find(":id")) != std::string::npos;) path.replace(at, 3, "{id}");
    const std::size_t last = path.rfind('/');
    std::string verbs = path.substr(last + 1);
    // One help row may name several routes by separating last segments with '|'. For "start|stop"
    // the bar is at 5: the first pass adds "start" and sets from to 6, the second finds no bar,
    // and substr takes the rest, "stop". A segment without a bar goes through once.
    for (std::size_t from = 0;;) {
      std::size_t bar = verbs.find('|', from);
      helped.insert(e["m"].get<std::string>() + " " + path.substr(0, last + 1) + verbs.substr(from, bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
  }
  std::set<std::string> routed;
  for (const http::RouteInfo& r : agent::route_rows())
    if (r.method != "OPTIONS") routed.insert(std::string(r.method) + " " + std::string(r.path.text()));
  // Both sides are sets, so a route listed twice does not show here; a doubled row in the table is
  // caught by the check that every row is reachable.
  EXPECT_EQ(helped, routed);
}

}  // namespace
}  // namespace tavix::testing

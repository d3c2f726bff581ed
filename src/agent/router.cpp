/*
 * Answers agent API requests from one constant route table. answer() bundles the context and the
 * expected token into a Here and gives it to kTable, which applies token_gate and calls the
 * matching row's handler, or unrouted when no row fits. Handlers work through the services in the
 * context and return a response or a Failure carrying the status. answers_at_once and body_limit
 * consult the same table with only the request's head, so thread and body size can be settled
 * before any body is read.
 */
#include "agent/router.h"

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/log.h"
#include "history/history.h"
#include "http/request_reader.h"
#include "http/request_util.h"
#include "http/routes.h"
#include "json/strict.h"
#include "kernel/commands.h"
#include "platform/runtime.h"
#include "prefs/prefs_file.h"
#include "records/item.h"
#include "records/results.h"
#include "store/app_state.h"
#include "store/item_store.h"
#include "text/trim.h"

namespace tavix::agent {
namespace {

using http::HttpResponse;
using nlohmann::json;

HttpResponse ok_json(const json& v, uint16_t status = 200) { return HttpResponse::json(status, v); }
HttpResponse ok_true() { return ok_json(json{{"ok", true}}); }

store::Ctx ctx_of(const RouteContext& c) { return store::Ctx{*c.app.state, c.app.shell}; }

// The list as the shared state holds it, loaded first when it was not; a
// loading error leaves the list in memory.
std::vector<Item> copy_items(const RouteContext& c) {
  (void)c.svc->store->ensure_items_loaded(*c.app.state);
  return c.app.state->items();
}

std::string not_found_item(std::string_view id) { return "没有这个图标：" + std::string(id); }

// GET /prefs and GET /state both come through here, so emptying syncKey once covers both. The key
// itself stays in the object, and a client that sends this answer back with PUT /prefs does not
// clear the stored value, since merge_prefs ignores syncKey.
json prefs_value(const RouteContext& c) {
  json v = write_value(prefs::load_prefs(kernel::config_dir_of(c.app)));
  v["syncKey"] = "";  // a credential: never handed out here
  return v;
}

// The body read as an item (missing keys take the record's defaults).
Result<Item> item_from_body(std::string_view body) {
  // An empty body comes back as null, so it is the record reader below that decides whether to
  // accept it.
  TAVIX_ASSIGN_OR_RETURN(v, body_json(body));
  auto item = read_json_value<Item>(v);
  if (!item.ok()) return Error{"图标字段无效：" + item.error()};
  return std::move(item).value();
}

// What the table's handlers are given: the server's context and the token
// the request must carry.
struct Here {
  // A reference and a view, valid only while answer() runs. Work that goes on after the reply must
  // copy what it needs, as spawn_item_action does.
  const RouteContext& c;
  std::string_view token;
};
using http::Call;
using http::Failure;
using http::Reply;
using http::Runs;
using Row = http::Route<Here>;

// Declared ahead to break a circle: the market handlers fall back to it, its body reads kTable,
// and kTable is built from rows that name those handlers.
Reply unrouted(const Here& h, const http::HttpRequest& req, std::span<const std::string> seg);

// The text is JSON already, so it goes out raw. The context's help pointer must be set, as it is
// read without a test.
Reply get_help(const Here& h, const Call&) { return HttpResponse::raw(200, *h.c.help, http::kJsonType); }

// The parts are read one after another with no lock held across them, so a change made meanwhile
// may show in one part and not in another.
Reply get_state(const Here& h, const Call&) {
  const RouteContext& c = h.c;
  return ok_json(json{{"items", write_value(copy_items(c))},
                      {"prefs", prefs_value(c)},
                      {"runtime", write_value(c.svc->run_states())},
                      {"version", c.svc->version}});
}

Reply get_items(const Here& h, const Call&) { return ok_json(json{{"items", write_value(copy_items(h.c))}}); }
Reply get_prefs(const Here& h, const Call&) { return ok_json(prefs_value(h.c)); }
Reply get_history(const Here& h, const Call&) { return ok_json(write_value(h.c.svc->store->history().rows())); }

Reply get_market(const Here& h, const Call& k) {
  // The market services are optional. Without this one the request is answered as if it had no
  // row: /market is a single segment that names a route, so 405, while the two-segment
  // /market/fetch and /market/install get 404.
  if (!h.c.svc->market_state) return unrouted(h, k.req, k.seg);
  return ok_json(h.c.svc->market_state(h.c.app));
}

Reply get_item(const Here& h, const Call& k) {
  const std::string& id = k.arg("id");
  auto item = h.c.svc->store->find_item(*h.c.app.state, id);
  if (!item) return Failure{404, not_found_item(id)};
  return ok_json(write_value(*item));
}

Reply get_item_log(const Here& h, const Call& k) {
  const RouteContext& c = h.c;
  const std::string& id = k.arg("id");
  if (!c.svc->store->find_item(*c.app.state, id)) return Failure{404, not_found_item(id)};
  // A known item may have no run state; that is reported as a null state, not as an error.
  auto state = c.svc->run_state(id);
  return ok_json(json{{"id", id},
                      {"log", write_value(c.svc->run_log(id))},
                      {"state", state ? write_value(*state) : json(nullptr)}});
}

Reply post_item(const Here& h, const Call& k) {
  TAVIX_ASSIGN_OR_FAIL(400, item, item_from_body(k.req.body));
  // The body's own id is passed on as it came; the answer carries the id the store returns, which
  // the client needs for its later calls.
  TAVIX_ASSIGN_OR_FAIL(400, id, h.c.svc->store->upsert_item(ctx_of(h.c), std::move(item), Actor::Agent));
  return ok_json(json{{"id", id}});
}

Reply put_item(const Here& h, const Call& k) {
  const RouteContext& c = h.c;
  const std::string& id = k.arg("id");
  TAVIX_ASSIGN_OR_FAIL(400, item, item_from_body(k.req.body));  // a bad body is told before an unknown id
  if (!c.svc->store->find_item(*c.app.state, id)) return Failure{404, not_found_item(id)};
  // The path decides which item is written: PUT /items/a with "id":"b" in the body still changes
  // a.
  item.id = id;
  TAVIX_ASSIGN_OR_FAIL(400, saved, c.svc->store->upsert_item(ctx_of(c), std::move(item), Actor::Agent));
  return ok_json(json{{"id", saved}});
}

Reply delete_item(const Here& h, const Call& k) {
  // Whatever the store refuses becomes 400; there is no separate 404 for an unknown id here.
  TAVIX_TRY_OR_FAIL(400, h.c.svc->store->remove_item(ctx_of(h.c), k.arg("id"), Actor::Agent));
  return ok_true();
}

Reply post_order(const Here& h, const Call& k) {
  TAVIX_ASSIGN_OR_FAIL(400, b, body_json(k.req.body));
  // A body that is not an object, such as the null from an empty one, takes the b.end() side and
  // gets the 400 below.
  auto ids_at = b.is_object() ? b.find("ids") : b.end();
  if (!b.is_object() || ids_at == b.end() || !ids_at->is_array()) return Failure{400, "body 需要形如 {\"ids\":[...]}"};
  std::vector<std::string> ids;
  // Elements that are not strings are skipped, so ["a",5,"b"] reaches the store as a, b; judging
  // the resulting order is left to reorder_item_list.
  for (const json& e : *ids_at)
    if (e.is_string()) ids.push_back(e.get<std::string>());
  TAVIX_TRY_OR_FAIL(400, h.c.svc->store->reorder_item_list(ctx_of(h.c), ids, Actor::Agent));
  return ok_true();
}

// A template argument, not a call argument, so that each action gives a plain function with the
// signature the route table expects.
enum class ItemAction { Start, Restart, Open };

// 202 at once; the work is a job on the blocking pool, whose failure is only
// logged. The id is not checked here: the client polls GET /state.
template <ItemAction action>
Reply spawn_item_action(const Here& h, const Call& k) {
  const RouteContext& c = h.c;
  const std::string& id = k.arg("id");
  std::function<Status(std::string_view)> run;
  // The service is copied into run, so the job does not reach back through the request's context
  // later.
  switch (action) {
    case ItemAction::Start: run = c.svc->start; break;
    case ItemAction::Restart: run = c.svc->restart; break;
    case ItemAction::Open: {
      auto open = c.svc->open;
      // Turns the view into the string handed to open, which lets all three actions share run's
      // signature.
      run = [open](std::string_view item) { return open(std::string(item)); };
      break;
    }
  }
  // The job can outlive this call, so it owns both run and a copy of id. A context without a
  // runtime counts as not queued.
  bool queued = c.app.runtime && c.app.runtime->spawn_blocking([run = std::move(run), id] {
    // An action whose service is not set does nothing and counts as a success.
    Status s = run ? run(id) : Status{};
    if (!s.ok()) log_line("agent", "后台任务失败：" + s.error());
  });
  if (!queued) log_line("agent", "后台任务失败：程序正在退出");
  return ok_json(json{{"accepted", true}, {"id", id}}, 202);
}

Reply stop_item(const Here& h, const Call& k) {
  h.c.svc->stop(k.arg("id"));
  return ok_true();
}

Reply click_item(const Here& h, const Call& k) {
  TAVIX_TRY_OR_FAIL(409, h.c.svc->click(k.arg("id")));
  return ok_true();
}

Reply refresh_icons(const Here& h, const Call&) {
  std::vector<std::string> urls;
  // trim only tests for a blank address, as an item whose address comes from its program's output
  // may have; the url is passed on as stored.
  for (const Item& it : copy_items(h.c))
    if (!text::trim(it.url).empty()) urls.push_back(it.url);
  h.c.svc->icon_refresh(std::move(urls));
  return ok_true();
}

Reply undo(const Here& h, const Call&) {
  // The request carries no input that could be wrong, so a refusal concerns the current state:
  // 409, not 400.
  TAVIX_ASSIGN_OR_FAIL(409, undone, h.c.svc->store->undo_last(ctx_of(h.c)));
  return ok_json(json{{"undone", undone}});
}

Reply put_prefs_route(const Here& h, const Call& k) { return put_prefs(h.c.app, k.req.body); }

Reply market_fetch(const Here& h, const Call& k) {
  if (!h.c.svc->market_fetch) return unrouted(h, k.req, k.seg);
  h.c.svc->market_fetch(h.c.app);
  return ok_json(json{{"accepted", true}}, 202);
}

Reply market_install(const Here& h, const Call& k) {
  if (!h.c.svc->market_install) return unrouted(h, k.req, k.seg);
  TAVIX_ASSIGN_OR_FAIL(400, b, body_json(k.req.body));
  auto slug = b.is_object() ? b.find("slug") : b.end();
  if (!b.is_object() || slug == b.end() || !slug->is_string()) return Failure{400, "body 需要形如 {\"slug\":\"...\"}"};
  // Unlike market_fetch, this waits for the service and returns its message, on the handler
  // thread.
  TAVIX_ASSIGN_OR_FAIL(400, message, h.c.svc->market_install(h.c.app, slug->get<std::string>()));
  return ok_json(json{{"message", message}, {"ok", true}});
}

// A browser's CORS preflight carries no Authorization header, so its row is the one marked
// Access::Open.
Reply preflight(const Here&, const Call&) { return ok_true(); }

// The JSON bodies the write routes take: the reader's own limit.
constexpr std::size_t kJsonBody = http::kMaxBodyBytes;

// The routes. Only what waits on nothing (a preflight, the fixed help
// document) is answered on the loop that read it: every other route takes
// the store's locks, writes files or stops runs.
constexpr Row kRows[] = {
    {"OPTIONS", "/{any...}", Runs::AtOnce, 0, preflight, http::Access::Open},
    {"GET", "/help", Runs::AtOnce, 0, get_help},
    {"GET", "/state", Runs::OnHandler, 0, get_state},
    {"GET", "/items", Runs::OnHandler, 0, get_items},
    {"GET", "/prefs", Runs::OnHandler, 0, get_prefs},
    {"GET", "/market", Runs::OnHandler, 0, get_market},
    {"GET", "/history", Runs::OnHandler, 0, get_history},
    {"POST", "/items", Runs::OnHandler, kJsonBody, post_item},
    {"POST", "/undo", Runs::OnHandler, 0, undo},
    {"PUT", "/prefs", Runs::OnHandler, kJsonBody, put_prefs_route},
    {"POST", "/items/order", Runs::OnHandler, kJsonBody, post_order},
    {"POST", "/icons/refresh", Runs::OnHandler, 0, refresh_icons},
    {"POST", "/market/fetch", Runs::OnHandler, 0, market_fetch},
    {"POST", "/market/install", Runs::OnHandler, kJsonBody, market_install},
    {"GET", "/items/{id}", Runs::OnHandler, 0, get_item},
    {"PUT", "/items/{id}", Runs::OnHandler, kJsonBody, put_item},
    {"DELETE", "/items/{id}", Runs::OnHandler, 0, delete_item},
    {"GET", "/items/{id}/log", Runs::OnHandler, 0, get_item_log},
    {"POST", "/items/{id}/start", Runs::OnHandler, 0, spawn_item_action<ItemAction::Start>},
    {"POST", "/items/{id}/restart", Runs::OnHandler, 0, spawn_item_action<ItemAction::Restart>},
    {"POST", "/items/{id}/open", Runs::OnHandler, 0, spawn_item_action<ItemAction::Open>},
    {"POST", "/items/{id}/stop", Runs::OnHandler, 0, stop_item},
    {"POST", "/items/{id}/click", Runs::OnHandler, 0, click_item},
};

// An empty result lets the request go on to its handler; a value ends it with that reply.
std::optional<Reply> token_gate(const Here& h, const http::HttpRequest& req) {
  if (http::check_token(req, h.token)) return std::nullopt;
  return Reply(Failure{401, std::string(kTokenRefused)});
}

constexpr http::RouteTable<Here> kTable{kRows, token_gate, true, unrouted};

// What no row answers: another method on a path that names a resource (one
// segment, a row's whole path) is 405; anything else 404. Untranslated.
Reply unrouted(const Here&, const http::HttpRequest& req, std::span<const std::string> seg) {
  // PUT /items is one segment naming a route, so 405. POST /items/7 has two segments and gets 404,
  // although other methods exist on that path.
  if (seg.size() == 1 && kTable.names_a_route(seg, true)) return Failure{405, req.method + " 不支持这个路径"};
  return Failure{404, "没有这个端点：" + req.method + " " + req.path};
}

}  // namespace

Result<json> body_json(std::string_view body) {
  // Null is not an object, so handlers that look for keys refuse an empty body with their own text
  // and not with a parse error.
  if (body.empty()) return json(nullptr);
  auto v = tavix::json::parse_generic(body);
  if (!v.ok()) return Error{"body 不是有效 JSON：" + v.error()};
  return std::move(v).value();
}

std::vector<http::RouteInfo> route_rows() { return kTable.info(); }

bool answers_at_once(const http::HttpRequest& req) { return kTable.runs(req) == Runs::AtOnce; }

std::size_t body_limit(const http::HttpRequest& head, std::string_view token) {
  // No matching row, or a row that takes no body, means 0 whatever the token: POST /undo gives 0,
  // while POST /items with the right token gives kJsonBody.
  const Row* row = kTable.find(head);
  if (!row || row->max_body == 0) return 0;
  // The || binds before the ?:, so an open row or a good token yields the row's limit.
  return row->access == http::Access::Open || http::check_token(head, token) ? row->max_body : 0;
}

HttpResponse answer(const RouteContext& c, const http::HttpRequest& req, std::string_view token) {
  return *kTable.answer(Here{c, token}, req);  // no agent route takes its connection over
}

}  // namespace tavix::agent

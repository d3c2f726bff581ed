#include "agent/router.h"

#include <array>
#include <optional>
#include <vector>

#include "core/log.h"
#include "history/history.h"
#include "http/request_util.h"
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
using http::json_error;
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

json prefs_value(const RouteContext& c) {
  json v = write_value(prefs::load_prefs(kernel::config_dir_of(c.app)));
  v["syncKey"] = "";  // a credential: never handed out here
  return v;
}

// The body read as an item (missing keys take the record's defaults).
Result<Item> item_from_body(std::string_view body) {
  TAVIX_ASSIGN_OR_RETURN(v, body_json(body));
  auto item = read_json_value<Item>(v);
  if (!item.ok()) return Error{"图标字段无效：" + item.error()};
  return std::move(item).value();
}

HttpResponse get_state(const RouteContext& c) {
  return ok_json(json{{"items", write_value(copy_items(c))},
                      {"prefs", prefs_value(c)},
                      {"runtime", write_value(c.svc->run_states())},
                      {"version", c.svc->version}});
}

HttpResponse get_item(const RouteContext& c, const std::string& id) {
  auto item = c.svc->store->find_item(*c.app.state, id);
  if (!item) return json_error(404, not_found_item(id));
  return ok_json(write_value(*item));
}

HttpResponse get_item_log(const RouteContext& c, const std::string& id) {
  if (!c.svc->store->find_item(*c.app.state, id)) return json_error(404, not_found_item(id));
  auto state = c.svc->run_state(id);
  return ok_json(json{{"id", id},
                      {"log", write_value(c.svc->run_log(id))},
                      {"state", state ? write_value(*state) : json(nullptr)}});
}

HttpResponse post_item(const RouteContext& c, std::string_view body) {
  auto item = item_from_body(body);
  if (!item.ok()) return json_error(400, item.error());
  auto id = c.svc->store->upsert_item(ctx_of(c), std::move(item).value(), Actor::Agent);
  if (!id.ok()) return json_error(400, id.error());
  return ok_json(json{{"id", *id}});
}

HttpResponse put_item(const RouteContext& c, const std::string& id, std::string_view body) {
  auto item = item_from_body(body);  // a bad body is told before an unknown id
  if (!item.ok()) return json_error(400, item.error());
  if (!c.svc->store->find_item(*c.app.state, id)) return json_error(404, not_found_item(id));
  Item it = std::move(item).value();
  it.id = id;
  auto saved = c.svc->store->upsert_item(ctx_of(c), std::move(it), Actor::Agent);
  if (!saved.ok()) return json_error(400, saved.error());
  return ok_json(json{{"id", *saved}});
}

HttpResponse delete_item(const RouteContext& c, const std::string& id) {
  Status s = c.svc->store->remove_item(ctx_of(c), id, Actor::Agent);
  if (!s.ok()) return json_error(400, s.error());
  return ok_true();
}

HttpResponse post_order(const RouteContext& c, std::string_view body) {
  auto v = body_json(body);
  if (!v.ok()) return json_error(400, v.error());
  const json& b = *v;
  auto ids_at = b.is_object() ? b.find("ids") : b.end();
  if (!b.is_object() || ids_at == b.end() || !ids_at->is_array())
    return json_error(400, "body 需要形如 {\"ids\":[...]}");
  std::vector<std::string> ids;
  for (const json& e : *ids_at)
    if (e.is_string()) ids.push_back(e.get<std::string>());
  Status s = c.svc->store->reorder_item_list(ctx_of(c), ids, Actor::Agent);
  if (!s.ok()) return json_error(400, s.error());
  return ok_true();
}

enum class ItemAction { Start, Restart, Open };

// 202 at once; the work is a job on the blocking pool, whose failure is only
// logged. The id is not checked here: the client polls GET /state.
HttpResponse spawn_item_action(const RouteContext& c, const std::string& id, ItemAction action) {
  std::function<Status(std::string_view)> run;
  switch (action) {
    case ItemAction::Start: run = c.svc->start; break;
    case ItemAction::Restart: run = c.svc->restart; break;
    case ItemAction::Open: {
      auto open = c.svc->open;
      run = [open](std::string_view item) { return open(std::string(item)); };
      break;
    }
  }
  bool queued = c.app.runtime && c.app.runtime->spawn_blocking([run = std::move(run), id] {
    Status s = run ? run(id) : Status{};
    if (!s.ok()) log_line("agent", "后台任务失败：" + s.error());
  });
  if (!queued) log_line("agent", "后台任务失败：程序正在退出");
  return ok_json(json{{"accepted", true}, {"id", id}}, 202);
}

HttpResponse click_item(const RouteContext& c, const std::string& id) {
  Status s = c.svc->click(id);
  if (!s.ok()) return json_error(409, s.error());
  return ok_true();
}

HttpResponse refresh_icons(const RouteContext& c) {
  std::vector<std::string> urls;
  for (const Item& it : copy_items(c))
    if (!text::trim(it.url).empty()) urls.push_back(it.url);
  c.svc->icon_refresh(std::move(urls));
  return ok_true();
}

HttpResponse undo(const RouteContext& c) {
  auto r = c.svc->store->undo_last(ctx_of(c));
  if (!r.ok()) return json_error(409, r.error());
  return ok_json(json{{"undone", *r}});
}

HttpResponse market_install(const RouteContext& c, std::string_view body) {
  auto v = body_json(body);
  if (!v.ok()) return json_error(400, v.error());
  const json& b = *v;
  auto slug = b.is_object() ? b.find("slug") : b.end();
  if (!b.is_object() || slug == b.end() || !slug->is_string()) return json_error(400, "body 需要形如 {\"slug\":\"...\"}");
  auto r = c.svc->market_install(c.app, slug->get<std::string>());
  if (!r.ok()) return json_error(400, r.error());
  return ok_json(json{{"message", *r}, {"ok", true}});
}

// The single segments that name a resource: another method on them is 405.
constexpr std::array<std::string_view, 7> kResources = {"help", "undo", "state", "items", "prefs", "market", "history"};

std::optional<HttpResponse> route_one(const RouteContext& c, const http::HttpRequest& req, std::string_view s0) {
  const std::string& m = req.method;
  if (m == "GET") {
    if (s0 == "help") return HttpResponse::raw(200, *c.help, http::kJsonType);
    if (s0 == "state") return get_state(c);
    if (s0 == "items") return ok_json(json{{"items", write_value(copy_items(c))}});
    if (s0 == "prefs") return ok_json(prefs_value(c));
    if (s0 == "history") return ok_json(write_value(c.svc->store->history().rows()));
    if (s0 == "market" && c.svc->market_state) return ok_json(c.svc->market_state(c.app));
  } else if (m == "POST") {
    if (s0 == "items") return post_item(c, req.body);
    if (s0 == "undo") return undo(c);
  } else if (m == "PUT") {
    if (s0 == "prefs") return put_prefs(c.app, req.body);
  }
  return std::nullopt;
}

std::optional<HttpResponse> route_two(const RouteContext& c, const http::HttpRequest& req,
                                      const std::vector<std::string>& seg) {
  const std::string& m = req.method;
  if (m == "POST" && seg[0] == "items" && seg[1] == "order") return post_order(c, req.body);
  if (m == "POST" && seg[0] == "icons" && seg[1] == "refresh") return refresh_icons(c);
  if (m == "POST" && seg[0] == "market" && seg[1] == "fetch" && c.svc->market_fetch) {
    c.svc->market_fetch(c.app);
    return ok_json(json{{"accepted", true}}, 202);
  }
  if (m == "POST" && seg[0] == "market" && seg[1] == "install" && c.svc->market_install)
    return market_install(c, req.body);
  if (seg[0] != "items") return std::nullopt;
  if (m == "GET") return get_item(c, seg[1]);
  if (m == "PUT") return put_item(c, seg[1], req.body);
  if (m == "DELETE") return delete_item(c, seg[1]);
  return std::nullopt;
}

std::optional<HttpResponse> route_three(const RouteContext& c, const http::HttpRequest& req,
                                        const std::vector<std::string>& seg) {
  if (seg[0] != "items") return std::nullopt;
  const std::string& id = seg[1];
  const std::string& verb = seg[2];
  if (req.method == "GET" && verb == "log") return get_item_log(c, id);
  if (req.method != "POST") return std::nullopt;
  if (verb == "start") return spawn_item_action(c, id, ItemAction::Start);
  if (verb == "restart") return spawn_item_action(c, id, ItemAction::Restart);
  if (verb == "open") return spawn_item_action(c, id, ItemAction::Open);
  if (verb == "stop") {
    c.svc->stop(id);
    return ok_true();
  }
  if (verb == "click") return click_item(c, id);
  return std::nullopt;
}

}  // namespace

Result<json> body_json(std::string_view body) {
  if (body.empty()) return json(nullptr);
  auto v = tavix::json::parse_generic(body);
  if (!v.ok()) return Error{"body 不是有效 JSON：" + v.error()};
  return std::move(v).value();
}

HttpResponse route(const RouteContext& c, const http::HttpRequest& req) {
  const std::string& m = req.method;
  std::vector<std::string> seg = http::path_segments(req.path);
  std::optional<HttpResponse> r;
  if (m == "GET" || m == "PUT" || m == "POST" || m == "DELETE") {
    if (seg.size() == 1) r = route_one(c, req, seg[0]);
    else if (seg.size() == 2) r = route_two(c, req, seg);
    else if (seg.size() == 3) r = route_three(c, req, seg);
  }
  if (r) return std::move(*r);
  if (seg.size() == 1)
    for (std::string_view name : kResources)
      if (seg[0] == name) return json_error(405, m + " 不支持这个路径");
  return json_error(404, "没有这个端点：" + m + " " + req.path);
}

bool answers_at_once(const http::HttpRequest& req) {
  if (req.method == "OPTIONS") return true;
  if (req.method != "GET") return false;
  auto seg = http::path_segments(req.path);
  return seg.size() == 1 && seg[0] == "help";
}

HttpResponse answer(const RouteContext& c, const http::HttpRequest& req, std::string_view token) {
  if (req.method == "OPTIONS") return ok_true();
  if (!http::check_token(req, token)) return json_error(401, kTokenRefused);
  return route(c, req);
}

}  // namespace tavix::agent

// PUT /prefs: which keys an agent may change, and the shape each must have.
#include <cstdint>

#include "agent/router.h"
#include "prefs/apply.h"

namespace tavix::agent {
namespace {

using nlohmann::json;

// A whole number: written without fraction, exponent or sign (the reader
// keeps such a number as unsigned); its low 32 bits are kept.
void take_u32(const json& body, const char* key, std::uint32_t& to) {
  auto it = body.find(key);
  if (it != body.end() && it->is_number_unsigned()) to = static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

void take_bool(const json& body, const char* key, bool& to) {
  auto it = body.find(key);
  if (it != body.end() && it->is_boolean()) to = it->get<bool>();
}

void take_text(const json& body, const char* key, std::string& to) {
  auto it = body.find(key);
  if (it != body.end() && it->is_string()) to = it->get<std::string>();
}

void take_engines(const json& body, std::vector<SearchEngine>& to) {
  auto it = body.find("searchEngines");
  if (it == body.end()) return;
  auto list = read_json_value<std::vector<SearchEngine>>(*it);
  if (list.ok()) to = std::move(list).value();
}

}  // namespace

void merge_prefs(AppPrefs& p, const json& body) {
  // In the table's order; syncKey, lang and every other key are not the
  // agent's to change.
  take_u32(body, "iconSize", p.iconSize);
  take_text(body, "theme", p.theme);
  take_bool(body, "showLabels", p.showLabels);
  take_bool(body, "monoUnopenedIcons", p.monoUnopenedIcons);
  take_u32(body, "dockTransparency", p.dockTransparency);
  take_bool(body, "askSavePath", p.askSavePath);
  take_text(body, "serverUrl", p.serverUrl);
  take_bool(body, "agentEnabled", p.agentEnabled);
  take_bool(body, "hideOnFullscreen", p.hideOnFullscreen);
  take_bool(body, "autostart", p.autostart);
  take_engines(body, p.searchEngines);
  take_u32(body, "vaultClipClear", p.vaultClipClear);
  take_u32(body, "vaultLockMinutes", p.vaultLockMinutes);
  take_bool(body, "ctxMenu", p.ctxMenu);
  take_u32(body, "ctxHoldMs", p.ctxHoldMs);
  take_text(body, "ctxGroups", p.ctxGroups);
  take_text(body, "ctxExclude", p.ctxExclude);
  take_bool(body, "selectMenu", p.selectMenu);
  take_u32(body, "selectMenuTimeoutMs", p.selectMenuTimeoutMs);
  take_text(body, "selectMenuExclude", p.selectMenuExclude);
}

http::Reply put_prefs(const kernel::AppHandle& app, std::string_view body) {
  TAVIX_ASSIGN_OR_FAIL(400, b, body_json(body));
  if (!b.is_object()) return http::Failure{400, "body 必须是 JSON 对象"};
  // One read-modify-write of prefs.json, so a settings save at the same
  // moment keeps its fields; then the apply steps (this API's own stop
  // among them, when it is switched off).
  TAVIX_TRY_OR_FAIL(500, prefs::save_prefs_with(app, [&b](AppPrefs& p) { merge_prefs(p, b); }, kernel::steps_of(app)));
  return http::HttpResponse::json(200, json{{"ok", true}});
}

}  // namespace tavix::agent

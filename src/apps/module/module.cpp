/*
 * Registers four synchronous commands in the wiring's table: three pass their arguments to the
 * apps service, while the fourth works out pinyin keys without it. Answers go back as JSON text,
 * except that a successful launch gives a plain null.
 */
#include "apps/module/module.h"

#include <nlohmann/json.hpp>

#include "apps/service.h"
#include "kernel/commands.h"
#include "pinyin/pinyin.h"

namespace tavix::apps {

void install(kernel::Wiring& w, AppsService& apps) {
  using kernel::ArgType;
  using nlohmann::json;
  // The handlers stay in the table after this function returns, so they capture this pointer by
  // value; the service must outlive the last call to them.
  AppsService* s = &apps;
  w.commands.add(kernel::sync_command("list_apps", {}, [s](const kernel::CallContext&, const kernel::Args&) -> Result<json> {
    return kernel::json_text(apps_json(s->list_apps()));
  }));
  w.commands.add(kernel::sync_command("launch_app", {kernel::arg("path", ArgType::Text)},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        // A failed launch returns its error from here, so the null
                                        // below means success.
                                        TAVIX_TRY(s->launch_app(a.at<std::string>("path")));
                                        return json(nullptr);
                                      }));
  w.commands.add(kernel::sync_command("app_icons", {kernel::arg("paths", ArgType::TextList)},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        auto found = s->app_icons(a.at<std::vector<std::string>>("paths"));
                                        // Starts as an object so that finding no icons gives {}; a
                                        // default json would print null.
                                        json out = json::object();
                                        for (auto& [k, v] : found) out[k] = std::move(v);
                                        // Invalid UTF-8 in a path becomes U+FFFD; the default
                                        // strict handler would throw.
                                        return kernel::json_text(out.dump(-1, ' ', false, json::error_handler_t::replace));
                                      }));
  // The launcher matches Chinese names by their pinyin: the keys of each name.
  w.commands.add(kernel::sync_command("search_keys", {kernel::arg("names", ArgType::TextList)},
                                      [](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        return kernel::json_text(pinyin::search_keys_json(
                                            a.at<std::vector<std::string>>("names"), pinyin::pinyin_map()));
                                      }));
}

}  // namespace tavix::apps

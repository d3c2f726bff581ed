/*
 * Binds the icon service to the command table: each handler unpacks its arguments, calls one
 * service method and turns the result into JSON. Commands that may wait on the network hand their
 * work to the blocking pool and answer through the reply later; the others return their answer
 * directly. The handlers share nothing but a pointer to the service.
 */
#include "icon/module/module.h"

#include <any>

#include <nlohmann/json.hpp>

#include "icon/service.h"
#include "kernel/blocking_reply.h"
#include "kernel/commands.h"
#include "records/icons.h"

namespace tavix::icon {
namespace {
using kernel::ArgType;
using nlohmann::json;

// Reads the JSON into a vector of PhoneIconPush held in a std::any. The phone_icons handler casts
// to exactly this type, so the two must change together.
kernel::RecordReader phone_entries_reader() {
  return [](const json& v) -> Result<std::any> {
    auto r = read_json_value<std::vector<PhoneIconPush>>(v);
    if (!r.ok()) return Error{r.error()};
    return std::any(std::move(r).value());
  };
}

}  // namespace

// The handlers keep a plain pointer to the service, so it must outlive the command table and the
// exit step.
void install(kernel::Wiring& w, IconService& icons) {
  IconService* s = &icons;
  // Running downloads end now, so the refresh jobs the runtime joins end quickly.
  w.exit.add("stop_icon_refresh", [s](Clock&) { s->stop(); });
  w.commands.add(kernel::sync_command("cached_icons", {kernel::arg("urls", ArgType::TextList)},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        auto m = s->cached_icon_answers(a.at<std::vector<std::string>>("urls"));
                                        return kernel::json_text(icon_answers_json(m));
                                      }));
  // Both wait on the network (seconds for a slow site), so they run on the
  // blocking pool: held workers would stall every other asynchronous command.
  w.commands.add(kernel::deferred_async_command(
      "site_icon", {kernel::arg("url", ArgType::Text)},
      [s](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        // The address is copied into the closure, which runs on another thread and must not depend
        // on the handler's arguments still being there.
        kernel::answer_from_blocking(c, reply, [s, url = a.at<std::string>("url")]() -> Result<json> {
          auto found = s->site_icon(url);
          // An icon that was not found is a JSON null, not an error.
          return found ? json(*found) : json(nullptr);
        });
      }));
  w.commands.add(kernel::deferred_async_command(
      "refresh_icon", {kernel::arg("url", ArgType::Text)},
      [s](kernel::CallContext c, kernel::Args a, kernel::Reply reply) {
        kernel::answer_from_blocking(c, reply, [s, url = a.at<std::string>("url")]() -> Result<json> {
          // A failed refresh leaves the lambda here with its error, unlike site_icon, where
          // finding nothing is a normal answer.
          TAVIX_ASSIGN_OR_RETURN(r, s->refresh_icon(url));
          return kernel::json_text(write_compact(r));
        });
      }));
  w.commands.add(kernel::sync_command("refresh_icons", {kernel::arg("urls", ArgType::TextList)},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        (void)s->start_icon_refresh(a.at<std::vector<std::string>>("urls"));
                                        // The caller gets null whatever the start returned; the
                                        // outcome of the refresh is not part of this answer.
                                        return json(nullptr);
                                      }));
  w.commands.add(kernel::sync_command("phone_icons", {kernel::record_arg("entries", phone_entries_reader())},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        // Cast to a const reference, so the entries are not
                                        // copied; another type inside the std::any would throw
                                        // std::bad_any_cast.
                                        const auto& entries =
                                            std::any_cast<const std::vector<PhoneIconPush>&>(a.at<std::any>("entries"));
                                        return json(s->store_phone_icons(entries));
                                      }));
  w.commands.add(kernel::sync_command("icon_preview", {kernel::arg("src", ArgType::Text)},
                                      [s](const kernel::CallContext&, const kernel::Args& a) -> Result<json> {
                                        return json(s->icon_preview(a.at<std::string>("src")));
                                      }));
}

}  // namespace tavix::icon

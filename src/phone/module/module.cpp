#include "phone/module/module.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "kernel/blocking_reply.h"
#include "phone/phone_json.h"
#include "prefs/apply.h"

namespace tavix::phone {

void install(kernel::Wiring& w, PhoneServer& server, PhoneModuleDeps deps) {
  PhoneServer* s = &server;
  s->services() = std::move(deps.services);
  w.starts.add("phone_server_start", [s](const kernel::AppHandle& app) -> Status {
    s->start(app);
    return {};
  });
  w.apply.set(kernel::ApplyStep::PhoneServer, [s](const kernel::ApplyContext& c) { s->start(c.app); });
  w.exit.add("phone_server_stop", [s](Clock&) { s->close(); });
  w.exit.add("join_phone_server", [s](Clock&) { s->stop_at_exit(); });

  w.commands.add(kernel::deferred_async_command(
      "copy_phone_token", {kernel::app_param()},
      [write = std::move(deps.set_clipboard_text)](kernel::CallContext c, kernel::Args, kernel::Reply reply) {
        std::string token = phone_read_pairing(kernel::local_dir_of(c.app)).token;
        if (token.empty()) return reply.reject(tr("还没有配对令牌"));
        kernel::answer_from_blocking(c, reply, [write, token = std::move(token)]() -> Result<nlohmann::json> {
          if (!write) return Error{"no clipboard"};
          return kernel::null_or(write(token));
        });
      }));
  w.commands.add(kernel::sync_command(
      "set_phone_enabled", {kernel::app_param(), kernel::arg("on", kernel::ArgType::Bool)},
      [](const kernel::CallContext& c, const kernel::Args& a) -> Result<nlohmann::json> {
        bool on = a.at<bool>("on");
        // The save runs the start, and through it the stop when off.
        return kernel::null_or(
            prefs::save_prefs_with(c.app, [on](AppPrefs& p) { p.phoneEnabled = on; }, kernel::steps_of(c.app)));
      }));
}

}  // namespace tavix::phone

#include "phone/module/pairing_commands.h"

#include <nlohmann/json.hpp>

#include "phone/phone_json.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "sync/sync_meta.h"

namespace tavix::phone {

PairingInfo phone_pairing_status(const kernel::AppHandle& app, PhoneServer& server, http::NetworkFacts& net) {
  PairingSources src;
  src.prefs = prefs::load_prefs(kernel::config_dir_of(app));
  const auto& local = kernel::local_dir_of(app);
  Pairing record = phone_read_pairing(local);
  src.token = record.token;
  src.paired_at = record.pairedAt;
  src.running_port = server.port();
  auto path = phone_pairing_path(local);
  src.dir = path.ok() ? path->string() : std::string();
  src.name = sync::device_name(server.services().computer_name);
  return phone_pairing_info(src, net);
}

void install_pairing(kernel::Wiring& w, PhoneServer& server, PhoneClients& clients, http::NetworkFacts* net) {
  using kernel::ArgType;
  using kernel::CallContext;
  using nlohmann::json;
  PhoneServer* s = &server;
  PhoneClients* c = &clients;
  http::NetworkFacts* n = net ? net : &http::system_network_facts();
  auto status = [s, n](const kernel::AppHandle& app) -> Result<json> {
    return kernel::json_text(pairing_info_json(phone_pairing_status(app, *s, *n)));
  };
  auto& t = w.commands;
  t.add(kernel::sync_command("phone_status", {kernel::app_param()},
                             [status](const CallContext& ctx, const kernel::Args&) { return status(ctx.app); }));
  t.add(kernel::sync_command("phone_clients", {}, [c](const CallContext&, const kernel::Args&) -> Result<json> {
    return kernel::json_text(phone_clients_list_json(c->snapshot()));
  }));
  t.add(kernel::sync_command(
      "set_phone_host", {kernel::app_param(), kernel::arg("host", ArgType::Text)},
      [status](const CallContext& ctx, const kernel::Args& a) -> Result<json> {
        auto host = check_phone_host(a.at<std::string>("host"));
        if (!host.ok()) return err(host.error());
        std::string h = *host;
        Status saved = prefs::save_prefs_with(ctx.app, [h](AppPrefs& p) { p.phoneHost = h; }, kernel::steps_of(ctx.app));
        if (!saved.ok()) return err(saved.error());
        return status(ctx.app);
      }));
  t.add(kernel::sync_command(
      "set_phone_port", {kernel::app_param(), kernel::arg("port", ArgType::Text)},
      [status](const CallContext& ctx, const kernel::Args& a) -> Result<json> {
        auto port = parse_phone_port(a.at<std::string>("port"));
        if (!port.ok()) return err(port.error());
        std::uint16_t v = *port;
        // The save runs the start, which keeps a running listener: the new
        // port takes effect at the next start.
        Status saved = prefs::save_prefs_with(ctx.app, [v](AppPrefs& p) { p.phonePort = v; }, kernel::steps_of(ctx.app));
        if (!saved.ok()) return err(saved.error());
        return status(ctx.app);
      }));
  t.add(kernel::sync_command("reset_phone_pairing", {kernel::app_param()},
                             [s, status](const CallContext& ctx, const kernel::Args&) -> Result<json> {
                               if (Status r = s->reset_pairing(ctx.app); !r.ok()) return err(r.error());
                               return status(ctx.app);
                             }));
}

}  // namespace tavix::phone

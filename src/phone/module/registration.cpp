#include "phone/module/registration.h"

#include <memory>

#include "phone/pairing.h"
#include "prefs/prefs_file.h"
#include "sync/sync_meta.h"

namespace tavix::phone {

void install_registration(kernel::Wiring& w, PhoneServer& server, RegistrationOptions opts) {
  http::NetworkFacts* net = opts.net ? opts.net : &http::system_network_facts();
  std::filesystem::path config = kernel::config_dir_of(w.app);
  RegistrationDeps d;
  d.version = std::move(opts.version);
  d.product_site = std::move(opts.product_site);
  d.clock = opts.clock;
  d.run = std::move(opts.run);
  d.read = [config, net] {
    AppPrefs prefs = prefs::load_prefs(config);
    RegistrationInputs in;
    in.enabled = prefs.phoneEnabled;
    in.server_url = prefs.serverUrl;
    in.host = phone_pairing_host(prefs.phoneHost, lan_address_list(*net));
    return in;
  };
  PhoneServer* s = &server;
  d.computer_name = [s] { return sync::device_name(s->services().computer_name); };
  // Owned by the hooks, which live as long as the phone server; the last
  // one to go stops and joins the loops.
  auto reg = std::make_shared<Registration>(std::move(d));
  PhoneHooks& hooks = server.hooks();
  hooks.listener_started = [reg](const kernel::AppHandle&, std::uint16_t port, const std::string& token) {
    reg->started(port, token);
  };
  hooks.listener_stopped = [reg] { reg->stopped(); };
}

}  // namespace tavix::phone

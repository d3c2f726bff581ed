// What the LAN servers need to know about this machine's network: the local
// address the routing table would use to reach the outside, so a server can
// say which address a phone or another computer should open; the IPv4
// addresses of the interfaces that are up, for the user to choose from.
//
// Threads: the system facts hold no state and may be asked from any thread;
// each question opens and closes its own socket.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavix::http {

class NetworkFacts {
 public:
  virtual ~NetworkFacts() = default;
  // The local IPv4 address of the default route in dotted form, or nothing
  // (no route, or only an unspecified or loopback address).
  virtual std::optional<std::string> default_route_ip() = 0;

  // One IPv4 address of an interface that is up, in the order the system
  // lists them; the label is the interface's name ("wlan0").
  struct AdapterAddress {
    std::string label;
    std::string ip;
  };
  virtual std::vector<AdapterAddress> adapter_addresses() { return {}; }
};

// The facts as the system reports them. default_route_ip() connects a UDP
// socket to 8.8.8.8:80, which sends nothing but makes the system choose a
// route and a local address, and reads that address.
// adapter_addresses() walks getifaddrs: IPv4 entries of interfaces flagged
// up, loopback included (the callers' rules leave it out).
class SystemNetworkFacts final : public NetworkFacts {
 public:
  std::optional<std::string> default_route_ip() override;
  std::vector<AdapterAddress> adapter_addresses() override;
};

// A process-wide instance of the system facts.
NetworkFacts& system_network_facts();

}  // namespace tavix::http

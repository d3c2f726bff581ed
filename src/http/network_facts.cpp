/*
 * Asks the kernel afresh on each call and caches nothing, so a network change shows in the next
 * answer. Failures carry no error text: the caller sees an empty optional or an empty or shorter
 * list.
 */
#include "http/network_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavix::http {

std::optional<std::string> SystemNetworkFacts::default_route_ip() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &dest.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // The chain stops at the first failing call, such as a connect with no route; `out` then stays
  // empty and control still reaches the close below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    uint32_t a = ntohl(local.sin_addr.s_addr);
    bool unspecified = a == 0;
    bool loopback = (a >> 24) == 127;
    if (!unspecified && !loopback) {
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) out = std::string(text);
    }
  }
  ::close(fd);
  return out;
}

std::vector<NetworkFacts::AdapterAddress> SystemNetworkFacts::adapter_addresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs may list an interface with a null address, so that test must precede the family
    // check.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // Both strings are copied here, because freeifaddrs releases the list's memory. An interface
    // with two IPv4 addresses gives two entries with the same label.
    out.push_back({a->ifa_name ? a->ifa_name : "", text});
  }
  ::freeifaddrs(list);
  return out;
}

NetworkFacts& system_network_facts() {
  // Built once, on the first call, even when threads race; callers borrow it and must not delete
  // it.
  static SystemNetworkFacts facts;
  return facts;
}

}  // namespace tavix::http

// What the phone tab shows to pair a phone: the machine's usable IPv4
// addresses with the one the default route uses marked as recommended, the
// address the pairing points to, the pairing URI with its percent-encoding,
// its QR grid, and the status record `PairingInfo` that phone_status,
// set_phone_host, set_phone_port and reset_phone_pairing answer. Also the
// check of the address the user types.
//
// Threads: pure functions over the values given; the network facts are
// asked afresh on every call (any thread may ask them). Nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/network_facts.h"
#include "phone/qr.h"
#include "records/prefs.h"

namespace tavix::phone {

// A strict dotted-decimal IPv4 address (four numbers 0..255, no leading
// zeros, sign or white space) outside 127/8, 169.254/16, 224/4, and not
// 0.0.0.0 or 255.255.255.255.
bool is_usable_ipv4(std::string_view text);

struct LanAddress {
  std::string ip;
  std::string label;
  bool recommended = false;
};

// The adapters' usable addresses, each once with its first adapter's label;
// the default route's address first and recommended (inserted with the
// label "默认路由" when no adapter reports it).
std::vector<LanAddress> lan_address_list(http::NetworkFacts& net);

// The address the pairing points to: the preference phoneHost when it is a
// usable address, else the recommended entry, else the first, else "".
std::string phone_pairing_host(std::string_view phone_host, const std::vector<LanAddress>& addresses);

// Letters, digits and "-._~" as they are; every other byte as %XX (upper case).
std::string pair_uri_encode(std::string_view text);

// "tavixdock://pair?host=…&port=…&token=…&name=…&server=…": host and token
// as given, name and server encoded.
std::string pair_uri(std::string_view host, std::uint16_t port, std::string_view token, std::string_view name,
                     std::string_view server);

struct PairingQr {
  std::string text;
  QrGrid grid;
};

struct PairingInfo {
  bool enabled = false;
  std::uint16_t port = 0;          // the running listener's; 0 when none runs
  std::uint16_t port_setting = 0;  // phonePort
  std::vector<LanAddress> addresses;
  std::string host;
  std::string token;
  std::uint64_t paired_at = 0;
  std::string dir;                 // phone.json's full path, "" when unknown
  std::optional<PairingQr> qr;
};

// What the status is made from: the preferences, phone.json's token and
// pairedAt, the running port, phone.json's path and the computer's name (as
// the hello route gives it), all read by the caller.
struct PairingSources {
  AppPrefs prefs;
  std::string name;
  std::string token;
  std::uint64_t paired_at = 0;
  std::uint16_t running_port = 0;
  std::string dir;
};

// The status; the code only when the listener runs, access is on and there
// is a token and an address.
PairingInfo phone_pairing_info(const PairingSources& src, http::NetworkFacts& net);

// The compact JSON of the status, keys in the record's order.
std::string pairing_info_json(const PairingInfo& info);

// set_phone_host's check: the trimmed text ("" means automatic), or the
// error "这不是一个能用的 IPv4 地址：{host}".
Result<std::string> check_phone_host(std::string_view host);

}  // namespace tavix::phone

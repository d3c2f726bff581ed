#include "phone/pairing.h"

#include <algorithm>
#include <array>

#include "i18n/i18n.h"
#include "json/strict.h"
#include "text/ascii.h"
#include "text/trim.h"
#include "text/utf8.h"

namespace tavix::phone {
namespace {

constexpr std::size_t kMaxIpv4Chars = 15;

// The four numbers of a strict dotted-decimal address, or none.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view s) {
  if (s.empty() || s.size() > kMaxIpv4Chars) return std::nullopt;
  std::array<unsigned, 4> parts{};
  std::size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned v = 0;
    while (i < s.size() && text::is_ascii_digit(s[i]) && i - start < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || v > 255 || (len > 1 && s[start] == '0')) return std::nullopt;
    parts[static_cast<std::size_t>(k)] = v;
  }
  if (i != s.size()) return std::nullopt;
  return parts;
}

void append_address(std::string& o, const LanAddress& a) {
  o += "{\"ip\":";
  json::append_string(o, a.ip);
  o += ",\"label\":";
  json::append_string(o, a.label);
  o += ",\"recommended\":";
  o += a.recommended ? "true" : "false";
  o += "}";
}

}  // namespace

bool is_usable_ipv4(std::string_view text) {
  auto p = parse_ipv4(text);
  if (!p) return false;
  auto [a, b, c, d] = *p;
  if (a == 127 || (a == 0 && b == 0 && c == 0 && d == 0)) return false;
  if (a == 169 && b == 254) return false;
  if (a >= 224 && a <= 239) return false;
  if (a == 255 && b == 255 && c == 255 && d == 255) return false;
  return true;
}

std::vector<LanAddress> lan_address_list(http::NetworkFacts& net) {
  std::optional<std::string> route = net.default_route_ip();
  std::vector<LanAddress> out;
  for (const auto& a : net.adapter_addresses()) {
    std::string_view ip = text::trim(a.ip);
    if (!is_usable_ipv4(ip)) continue;
    // The strict form is already canonical: no zeros to drop, no spaces.
    if (std::any_of(out.begin(), out.end(), [&](const LanAddress& e) { return e.ip == ip; })) continue;
    out.push_back({std::string(ip), text::utf8_lossy(a.label), route && *route == ip});
  }
  // The route's own address is trusted as the system gives it (only
  // unspecified and loopback are left out there): a link-local route still
  // is the address a phone on that link would use.
  if (route && std::none_of(out.begin(), out.end(), [&](const LanAddress& e) { return e.ip == *route; }))
    out.insert(out.begin(), {*route, tr("默认路由"), true});
  std::stable_partition(out.begin(), out.end(), [](const LanAddress& e) { return e.recommended; });
  return out;
}

std::string phone_pairing_host(std::string_view phone_host, const std::vector<LanAddress>& addresses) {
  std::string_view h = text::trim(phone_host);
  if (is_usable_ipv4(h)) return std::string(h);
  for (const auto& a : addresses)
    if (a.recommended) return a.ip;
  return addresses.empty() ? std::string() : addresses.front().ip;
}

std::string pair_uri_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (text::is_ascii_alpha(ch) || text::is_ascii_digit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string pair_uri(std::string_view host, std::uint16_t port, std::string_view token, std::string_view name,
                     std::string_view server) {
  std::string u = "tavixdock://pair?host=";
  u += host;
  u += "&port=" + std::to_string(port) + "&token=";
  u += token;
  u += "&name=" + pair_uri_encode(name) + "&server=" + pair_uri_encode(server);
  return u;
}

PairingInfo phone_pairing_info(const PairingSources& src, http::NetworkFacts& net) {
  PairingInfo info;
  info.enabled = src.prefs.phoneEnabled;
  info.port = src.running_port;
  info.port_setting = src.prefs.phonePort;
  info.addresses = lan_address_list(net);
  info.host = phone_pairing_host(src.prefs.phoneHost, info.addresses);
  info.token = src.token;
  info.paired_at = src.paired_at;
  info.dir = src.dir;
  if (info.port != 0 && info.enabled && !info.token.empty() && !info.host.empty()) {
    std::string uri = pair_uri(info.host, info.port, info.token, src.name, src.prefs.serverUrl);
    if (auto grid = qr_for(uri)) info.qr = PairingQr{std::move(uri), std::move(*grid)};
  }
  return info;
}

std::string pairing_info_json(const PairingInfo& info) {
  std::string o = "{\"enabled\":";
  o += info.enabled ? "true" : "false";
  o += ",\"port\":" + std::to_string(info.port) + ",\"portSetting\":" + std::to_string(info.port_setting) +
       ",\"addresses\":[";
  for (std::size_t i = 0; i < info.addresses.size(); ++i) {
    if (i) o += ",";
    append_address(o, info.addresses[i]);
  }
  o += "],\"host\":";
  json::append_string(o, info.host);
  o += ",\"token\":";
  json::append_string(o, info.token);
  o += ",\"pairedAt\":" + std::to_string(info.paired_at) + ",\"dir\":";
  json::append_string(o, info.dir);
  o += ",\"qr\":";
  if (info.qr) {
    o += "{\"text\":";
    json::append_string(o, info.qr->text);
    o += ",\"size\":" + std::to_string(info.qr->grid.size) + ",\"modules\":\"" + info.qr->grid.modules + "\"}";
  } else {
    o += "null";
  }
  return o + "}";
}

Result<std::string> check_phone_host(std::string_view host) {
  std::string_view h = text::trim(host);
  if (!h.empty() && !is_usable_ipv4(h)) return err(tr_fmt("这不是一个能用的 IPv4 地址：{host}", {{"host", std::string(h)}}));
  return std::string(h);
}

}  // namespace tavix::phone

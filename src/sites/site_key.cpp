/*
 * Derives the identity of a site window from text: a key is hashed into a label, and the same key
 * gives the same label, which is how a second open finds the window of the first. It also converts
 * between size words and presets, and picks the title and preset of a window from what is known
 * about its item and address.
 */
#include "sites/site_key.h"

#include <cstdio>

#include "text/trim.h"

namespace tavix::sites {

std::string_view size_word(SiteSize s) {
  switch (s) {
    case SiteSize::Phone: return "phone";
    case SiteSize::Small: return "small";
    case SiteSize::Medium: return "medium";
    case SiteSize::Large: return "large";
    case SiteSize::None: break;
  }
  return "";
}

std::string_view size_variant(SiteSize s) {
  switch (s) {
    case SiteSize::Phone: return "Phone";
    case SiteSize::Small: return "Small";
    case SiteSize::Medium: return "Medium";
    case SiteSize::Large: return "Large";
    case SiteSize::None: break;
  }
  return "";
}

SiteSize size_from_word(std::string_view word) {
  if (word == "phone") return SiteSize::Phone;
  if (word == "small") return SiteSize::Small;
  if (word == "medium") return SiteSize::Medium;
  return SiteSize::Large;
}

namespace {

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct Sip {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    // The word goes into v3 before the round and into v0 after it; changing this order changes the
    // hash and so the labels.
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t site_hash(std::string_view key) {
  std::string bytes(key);
  // The added byte counts towards the length used below: the key "item:a" has 6 bytes but is
  // hashed as 7.
  bytes.push_back('\xff');
  Sip s;
  std::size_t n = bytes.size(), whole = n - n % 8;
  // The step through unsigned char matters where char is signed: a byte such as 0xFF would
  // otherwise widen to a word with its high bits set and spoil the bytes beside it.
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Bytes are placed by shifting, lowest first, so the value does not depend on the machine's
    // byte order.
    for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
    s.block(m);
  }
  // The length's low byte takes the top 8 bits, and the up to 7 bytes left over fill the bits
  // below. When the length is a multiple of 8, this block still follows, with the length alone.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t i = whole; i < n; ++i) last |= byte(i) << (8 * (i - whole));
  s.block(last);
  s.v2 ^= 0xff;
  for (int k = 0; k < 3; ++k) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string site_label_for(std::string_view key) {
  // Room for the 16 hex digits of a 64-bit value and the closing null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(site_hash(key)));
  return std::string(kSitePrefix) + hex;
}

bool is_site_label(std::string_view label) { return label.starts_with(kSitePrefix); }

std::string item_key(std::string_view item_id) { return "item:" + std::string(item_id); }

std::string site_title(const std::optional<std::string>& title, const url::Url& address) {
  if (title && !text::trim(*title).empty()) return *title;
  if (!address.has_host() || address.hostname.empty()) return "site";
  std::string_view host = address.hostname;
  while (host.starts_with("www.")) host.remove_prefix(4);
  return std::string(host);
}

SiteSize item_window_preset(const std::vector<Item>& items, const std::optional<std::string>& item_id,
                            std::string_view url) {
  for (const Item& it : items) {
    // Once an id is given, the address is not used as a fallback: an id that matches no item gives
    // Large even if some item has this address.
    if (item_id ? it.id == *item_id : it.url == url) return size_from_word(it.size);
  }
  return SiteSize::Large;
}

}  // namespace tavix::sites

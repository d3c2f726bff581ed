// The market's records: one catalogue entry, the state the pages and the
// agent API read, and the catalogue body's reader.
//
// All functions are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace tavix::market {

struct MarketEntry {
  std::string slug;
  std::string name;
  std::string summary;
  std::string description;
  std::string repo;
  std::string entry;
  std::string port;  // decimal text, never a number
  std::string homepage;
  std::vector<std::string> tags;
  std::string icon;
  friend bool operator==(const MarketEntry&, const MarketEntry&) = default;
};

struct MarketResp {
  bool loading = false;
  bool loaded = false;
  std::string error;
  std::vector<MarketEntry> entries;
  std::vector<std::string> installed;
  friend bool operator==(const MarketResp&, const MarketResp&) = default;
};

// The server's body: an object whose "entries" holds the entries (other
// keys ignored; none: an empty catalogue), or the positional form, an array
// whose only element is the entries array. Read strictly: a repeated key,
// trailing text, a value of another type in any entry reject the whole body.
Result<std::vector<MarketEntry>> market_catalog_deserialize(std::string_view text);

// The state as compact JSON in field order (the settings page's push and
// get_market), and as a generic value (the agent API: keys in byte order).
std::string market_resp_json(const MarketResp& r);
nlohmann::json market_resp_value(const MarketResp& r);

// An entry's port text as the item's port: trimmed, an optional "+", digits
// only, at most 65535; anything else 0.
std::uint16_t port_of(std::string_view text);

}  // namespace tavix::market

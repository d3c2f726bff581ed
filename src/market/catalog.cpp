/*
 * Maps the market records to and from JSON through field tables, and turns an entry's port text
 * into a number. Each Schema specialisation pairs JSON keys with members, and the codec macro is
 * applied to the three records once their schemas stand. Reading goes through CatalogBody and
 * hands on only its entries; writing takes a whole MarketResp, as compact text or as a JSON value.
 */
#include "market/catalog.h"

#include "records/schema.h"
#include "text/trim.h"

namespace tavix::market {
namespace {
// The body read as the state record of which only `entries` is taken:
// every other key of it is ignored, and the positional form has one slot.
struct CatalogBody {
  std::vector<MarketEntry> entries;
};
}  // namespace
}  // namespace tavix::market

namespace tavix {
namespace rec {
using market::CatalogBody;
using market::MarketEntry;
using market::MarketResp;

template <>
struct Schema<MarketEntry> {
  static constexpr std::string_view name = "MarketEntry";
  static constexpr auto fields = std::make_tuple(
      field("slug", &MarketEntry::slug), field("name", &MarketEntry::name), field("summary", &MarketEntry::summary),
      field("description", &MarketEntry::description), field("repo", &MarketEntry::repo),
      field("entry", &MarketEntry::entry), field("port", &MarketEntry::port),
      field("homepage", &MarketEntry::homepage), field("tags", &MarketEntry::tags), field("icon", &MarketEntry::icon));
  static MarketEntry base() { return {}; }
};

template <>
struct Schema<CatalogBody> {
  static constexpr std::string_view name = "MarketResp";
  static constexpr auto fields = std::make_tuple(field("entries", &CatalogBody::entries));
  static CatalogBody base() { return {}; }
};

template <>
struct Schema<MarketResp> {
  static constexpr std::string_view name = "MarketResp";
  // The order matters: market_resp_json writes the keys in field order.
  static constexpr auto fields = std::make_tuple(
      field("loading", &MarketResp::loading), field("loaded", &MarketResp::loaded), field("error", &MarketResp::error),
      field("entries", &MarketResp::entries), field("installed", &MarketResp::installed));
  static MarketResp base() { return {}; }
};
}  // namespace rec

TAVIX_RECORD_CODECS(market::MarketEntry)
TAVIX_RECORD_CODECS(market::CatalogBody)
TAVIX_RECORD_CODECS(market::MarketResp)
}  // namespace tavix

namespace tavix::market {

Result<std::vector<MarketEntry>> market_catalog_deserialize(std::string_view text) {
  TAVIX_ASSIGN_OR_RETURN(body, read_json_text<CatalogBody>(text));
  // A member is not moved by a plain return, so without std::move the whole vector would be
  // copied.
  return std::move(body.entries);
}

std::string market_resp_json(const MarketResp& r) { return write_compact(r); }
nlohmann::json market_resp_value(const MarketResp& r) { return write_value(r); }

std::uint16_t port_of(std::string_view text) {
  std::string_view t = text::trim(text);
  // Only one sign is dropped: "+80" gives 80, "++80" fails in the loop, and a lone "+" is caught
  // by the next test.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so v is at most 65535 before the multiplication and 655359 after
    // it, and a long text cannot overflow. "65536" gives 0.
    if (v > 65535) return 0;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace tavix::market

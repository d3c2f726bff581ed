// Feeds arbitrary bytes to the two readers of outside JSON the skills and the
// market add: the catalogue body of the product site and the skill marker
// found in an agent's folder. A catalogue that reads is written back and
// read again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "market/catalog.h"
#include "skill/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto entries = tavix::market::market_catalog_deserialize(in);
  if (entries.ok()) {
    tavix::market::MarketResp r;
    r.entries = std::move(entries).value();
    (void)tavix::market::market_catalog_deserialize(tavix::market::market_resp_json(r));
  }
  (void)tavix::skill::read_marker(in);
  (void)tavix::market::port_of(in);
  return 0;
}

/*
 * Declares the JSON keys of the pairing record; `{}` reads as an empty token, port 0 and pairedAt
 * 0, while port 70000 is refused.
 */
#include "records/phone_pairing.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<Pairing> {
  static constexpr std::string_view name = "Pairing";
  static constexpr auto fields = std::make_tuple(field("token", &Pairing::token), field("port", &Pairing::port),
                                                 field("pairedAt", &Pairing::pairedAt));
  static Pairing base() { return {}; }
};

}  // namespace rec

TAVIX_RECORD_CODECS(Pairing)

}  // namespace tavix

// The phone's pairing record, phone.json in the local data folder: the token
// a phone presents, the port the phone server last bound and when the token
// was last renewed. Read strictly (records/codec.h: a byte-order mark, a
// repeated key, a value of the wrong type or out of range, or text after the
// object make the file unreadable); written pretty, keys in this order.
#pragma once

#include <cstdint>
#include <string>

#include "records/codec.h"

namespace tavix {

struct Pairing {
  std::string token;              // 64 lower-case hex digits; "" before the first start
  std::uint16_t port = 0;         // the port last bound; 0: none
  std::uint64_t pairedAt = 0;     // Unix seconds of the last reset; 0 before one
  friend bool operator==(const Pairing&, const Pairing&) = default;
};

}  // namespace tavix

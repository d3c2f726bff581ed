// Reading a byte-array argument straight from the payload text.
//
// A picture pasted into a page arrives as a JSON array of numbers, one per
// byte: a 32 MiB picture is about 130 MB of text. Read as a generic JSON
// tree that would be 33 million nodes; this reads the array's digits into a
// byte buffer in one pass, and leaves the rest of the payload (with the
// array replaced by null) to the ordinary reader.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::kernel {

struct ByteSplit {
  std::vector<uint8_t> bytes;
  std::string rest;  // the payload with the array's text replaced by null
};

// The array under the top-level key `key` (its last occurrence), when the
// payload is an object and that array holds only integers 0 to 255 written
// plainly. Nothing otherwise: the ordinary reader then reads the whole
// payload and reports what is wrong in its own words.
std::optional<ByteSplit> split_byte_arg(std::string_view payload, std::string_view key);

}  // namespace tavix::kernel

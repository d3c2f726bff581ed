// FNV-1a, 64 bits: the one hash the program keeps for names it derives from
// bytes. Its values name cache files (icons, thumbnails) and stored clip
// ids, so they must never change: the offset and prime are the published
// ones, the bytes are mixed one at a time in order. Not for secrets or for
// input an adversary picks to collide. Pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavix::text {

inline constexpr std::uint64_t kFnv1a64Offset = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;

// The hash of bytes, continuing from h: fnv1a64(b, fnv1a64(a)) is the hash of
// a followed by b, so a key made of several parts needs no joined copy.
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t h = kFnv1a64Offset) noexcept {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnv1a64Prime;
  }
  return h;
}

// Sixteen lower-case hex digits, zero-padded: the form file names and ids use.
std::string hex64(std::uint64_t h);

}  // namespace tavix::text

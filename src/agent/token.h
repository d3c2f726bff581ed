// The bearer tokens of the program's servers: 32 bytes from the system's
// random source, written as 64 lower-case hexadecimal digits.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace tavix::agent {

inline constexpr std::size_t kTokenBytes = 32;

// Fails only when the system's random source does (its text).
Result<std::string> new_token();

// The same from another source of kTokenBytes random bytes (the phone
// server's tests give a fixed one); `fill` writes `n` bytes at `out`.
using TokenBytes = std::function<Status(unsigned char* out, std::size_t n)>;
Result<std::string> new_token(const TokenBytes& fill);

}  // namespace tavix::agent

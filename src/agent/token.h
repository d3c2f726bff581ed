// The bearer tokens of the program's servers: 32 bytes from the system's
// random source, written as 64 lower-case hexadecimal digits.
// Safe from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace tavix::agent {

inline constexpr std::size_t kTokenBytes = 32;

// Fails only when the system's random source does (its text).
Result<std::string> new_token();

}  // namespace tavix::agent

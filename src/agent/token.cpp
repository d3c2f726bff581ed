/*
 * Draws kTokenBytes bytes from the kernel's random source and spells each as two hex digits, high
 * half first. The overload without arguments passes system_random to the other one, so both share
 * the encoding and the error return.
 */
#include "agent/token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tavix::agent {

namespace {

Status system_random(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // One call may deliver fewer bytes than asked, so each pass requests only the rest.
    ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("getrandom: ") + std::strerror(errno)};
    }
    got += static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace

Result<std::string> new_token() { return new_token(system_random); }

Result<std::string> new_token(const TokenBytes& fill) {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (Status st = fill(bytes.data(), bytes.size()); !st.ok()) return Error{st.error()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  bytes.fill(0);
  return out;
}

}  // namespace tavix::agent

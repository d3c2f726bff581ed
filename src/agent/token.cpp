#include "agent/token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tavix::agent {

Result<std::string> new_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("getrandom: ") + std::strerror(errno)};
    }
    got += static_cast<std::size_t>(r);
  }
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

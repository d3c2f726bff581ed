#include "http/secret.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tavix::http {
namespace {

Status system_random(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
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

Result<std::string> new_token(const TokenBytes& fill) {
  std::array<unsigned char, kTokenBytes> bytes{};
  Status st = fill ? fill(bytes.data(), bytes.size()) : system_random(bytes.data(), bytes.size());
  if (!st.ok()) return Error{st.error()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  // The bytes are the token: they do not outlive it on the stack.
  explicit_bzero(bytes.data(), bytes.size());
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Walk the longer text whole so that the time does not tell how much of a
  // guess was right; a length mismatch is folded into the same result.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = diff | static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace tavix::http

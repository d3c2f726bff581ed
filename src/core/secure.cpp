#include "core/secure.h"

#include <string.h>

namespace tavix {

void secure_zero(void* p, std::size_t n) {
  if (p && n) ::explicit_bzero(p, n);
}

namespace {
// resize() up to the capacity makes every byte of the buffer part of the
// text, so zeroing data() covers what earlier, longer contents left there.
template <typename S>
void wipe_text(S& s) {
  s.resize(s.capacity());
  secure_zero(s.data(), s.size());
  s.clear();
}
}  // namespace

void wipe(SecretString& s) { wipe_text(s); }
void wipe(std::string& s) { wipe_text(s); }

void wipe(SecretBytes& b) {
  b.resize(b.capacity());
  secure_zero(b.data(), b.size());
  b.clear();
}

}  // namespace tavix

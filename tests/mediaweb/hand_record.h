// A login record written with parameters of the test's choosing, derived by
// the Argon2 library's own one-call function: what a record made elsewhere
// (or by an older program) holds.
#pragma once

#include <argon2.h>
#include <openssl/rand.h>

#include <cstdint>
#include <string>

#include "mediaweb/auth.h"
#include "text/base64.h"

namespace tavix::testing {

inline mediaweb::StoredAuth hand_record(const std::string& password, std::uint32_t m, std::uint32_t t,
                                        std::uint32_t p) {
  unsigned char salt[16];
  unsigned char hash[32];
  mediaweb::StoredAuth a;
  if (RAND_bytes(salt, sizeof salt) != 1 ||
      argon2id_hash_raw(t, m, p, password.data(), password.size(), salt, sizeof salt, hash, sizeof hash) != ARGON2_OK)
    return a;  // empty salt and hash: the caller's checks fail
  a.salt = text::base64_encode(salt, sizeof salt);
  a.hash = text::base64_encode(hash, sizeof hash);
  a.m = m;
  a.t = t;
  a.p = p;
  return a;
}

}  // namespace tavix::testing

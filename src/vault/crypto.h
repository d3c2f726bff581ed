// The vault's cryptography: strict Base64, Argon2id key derivation,
// AES-256-GCM sealing and opening, the associated data that binds the
// header to the ciphertext, and operating-system random bytes.
// Every function here is free of shared state and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "text/base64.h"
#include "vault/secure.h"

namespace tavix::vault {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kSaltLen = 16;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;

// Costs of every new key: 64 MiB, three passes, four lanes.
inline constexpr std::uint32_t kNewMCost = 65536;
inline constexpr std::uint32_t kNewTCost = 3;
inline constexpr std::uint32_t kNewPCost = 4;

// The vault file holds canonical Base64 only: wrong length, missing or extra
// padding, characters outside the alphabet and non-zero trailing bits are
// refused. Decoded bytes go straight into a wiping buffer.
using text::base64_encode;
inline std::string base64_encode(const SecretBytes& b) { return text::base64_encode(b.data(), b.size()); }
inline Result<SecretBytes> base64_decode(std::string_view b64) {
  return text::base64_decode<SecretBytes>(b64, text::Base64Rule::Canonical);
}

// Argon2id v0x13, 32-byte output. Errors: "口令库参数不合法", "派生根密钥失败".
Result<SecretBytes> derive_vault_key(std::string_view password, const SecretBytes& salt,
                                     std::uint32_t m_cost, std::uint32_t t_cost,
                                     std::uint32_t p_cost);

// The associated data: a fixed 15-byte label, then "|v" and the version,
// and "|" before each of kdf, mCost, tCost, pCost and the salt text.
std::string vault_aad(std::uint32_t version, std::string_view kdf, std::uint32_t m_cost,
                      std::uint32_t t_cost, std::uint32_t p_cost, std::string_view salt_text);

// Ciphertext with the 16-byte tag appended. Errors: "密钥长度不对", "加密失败".
Result<std::string> encrypt_vault(const SecretBytes& key, const SecretBytes& nonce,
                                  std::string_view plaintext, std::string_view aad);
// Errors: "密钥长度不对", "主密码不正确" (any failed authentication).
Result<SecretBytes> decrypt_vault(const SecretBytes& key, const SecretBytes& nonce,
                                  std::string_view ct_and_tag, std::string_view aad);

// n bytes from the kernel's random generator. A generator that cannot
// answer ends the process: a guessable nonce or salt is worse than a crash.
SecretBytes random_bytes(std::size_t n);

}  // namespace tavix::vault

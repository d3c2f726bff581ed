// vault.json: the header record, its exact pretty form, and reading it with
// the distinction that matters for safety: a file that is not there versus
// one that is there but cannot be read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::vault {

struct VaultFile {
  std::uint32_t version = 1;
  std::string kdf = "argon2id";
  std::uint32_t m_cost = 65536;  // KiB
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 4;
  std::string salt;   // Base64 of 16 bytes
  std::string nonce;  // Base64 of 12 bytes
  std::string ct;     // Base64 of ciphertext + 16-byte tag
  bool operator==(const VaultFile&) const = default;
};

// Bounds on what a file being opened may ask. A damaged or planted header
// must not make an unlock run for minutes or take the machine's memory:
// the costs stay near the program's own (65536 KiB / 3 / 4, which every new
// key uses), and vault.json is read no further than kMaxVaultFileBytes. A
// file beyond either counts as damaged. 64 MiB holds well over a hundred
// thousand ordinary entries. Saving refuses a vault that would not fit, so
// the program never writes a file it could not open again.
inline constexpr std::uint32_t kMaxOpenMCost = 262144;  // KiB (256 MiB)
inline constexpr std::uint32_t kMaxOpenTCost = 10;
inline constexpr std::uint32_t kMaxOpenPCost = 8;
inline constexpr std::uint64_t kMaxVaultFileBytes = 64ull << 20;

// Reads the header object (or its positional array); the error is the
// reader's own message, which callers replace with their text.
Result<VaultFile> parse_vault_file(std::string_view text);

// "{\n  \"version\": 1,\n … \n}" with no line break at the end.
std::string write_vault_file(const VaultFile& f);

}  // namespace tavix::vault

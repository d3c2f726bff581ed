/*
 * Converts the vault's header record to JSON text and back. Reading maps each member name to a
 * slot number and fills that slot's field, while writing builds the text by hand in the same
 * member order. The member names are spelled out on both sides, so a rename must be made in both.
 */
#include "vault/vault_file.h"

#include "vault/json_reader.h"

namespace tavix::vault {
namespace {
// A name's index here is its case number in parse_vault_file: "salt" is at 5 and must stay case 5.
constexpr std::string_view kNames[] = {"version", "kdf",  "mCost", "tCost",
                                       "pCost",   "salt", "nonce", "ct"};
constexpr int kHeaderMaxDepth = 128;
}  // namespace

Result<VaultFile> parse_vault_file(std::string_view text) {
  JsonReader r(text, kHeaderMaxDepth);
  VaultFile f;
  auto u32 = [&](std::uint32_t& out) -> Status {
    // The limit handed to the reader is UINT32_MAX, so the narrowing cast below loses no bits.
    TAVIX_ASSIGN_OR_RETURN(v, r.read_uint(UINT32_MAX));
    out = static_cast<std::uint32_t>(v);
    return {};
  };
  Status st = read_record(
      r, 8,
      [](std::string_view n) {
        for (int i = 0; i < 8; ++i)
          if (kNames[i] == n) return i;
        return -1;
      },
      [&](std::size_t i) -> Status {
        switch (i) {
          case 0: return u32(f.version);
          case 1: return r.read_string(f.kdf);
          case 2: return u32(f.m_cost);
          case 3: return u32(f.t_cost);
          case 4: return u32(f.p_cost);
          case 5: return r.read_string(f.salt);
          case 6: return r.read_string(f.nonce);
          default: return r.read_string(f.ct);
        }
      });
  // finish() runs only after a good record, so an earlier error is the one returned.
  if (st.ok()) st = r.finish();
  if (!st.ok()) return std::move(st).take_error();
  return f;
}

std::string write_vault_file(const VaultFile& f) {
  // The member texts are Base64 and "argon2id": nothing in them needs escaping.
  std::string s = "{\n";
  s += "  \"version\": " + std::to_string(f.version) + ",\n";
  s += "  \"kdf\": \"" + f.kdf + "\",\n";
  s += "  \"mCost\": " + std::to_string(f.m_cost) + ",\n";
  s += "  \"tCost\": " + std::to_string(f.t_cost) + ",\n";
  s += "  \"pCost\": " + std::to_string(f.p_cost) + ",\n";
  s += "  \"salt\": \"" + f.salt + "\",\n";
  s += "  \"nonce\": \"" + f.nonce + "\",\n";
  s += "  \"ct\": \"" + f.ct + "\"\n";
  s += "}";
  return s;
}

}  // namespace tavix::vault

// The password vault's records: the entry and its custom fields, the input
// of a save, the plaintext document, and the vault's command results. The
// outer file vault.json has its own reader and writer (vault/vault_file.h).
//
// Every key of these records is optional on reading; the positional form is
// accepted; a repeated key is an error only in text (the decrypted
// plaintext). Codecs (records/codec.h) for each record and for
// std::vector<Entry>, std::vector<VaultRow>.
//
// Secrets: an entry's texts exist only inside the encrypted plaintext and in
// memory while the vault is unlocked. These readers and writers never log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/codec.h"

namespace tavix {

// One custom field of an entry; `hidden` masks the value in the page.
struct Field {
  std::string name;
  std::string value;
  bool hidden = false;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Entry {
  std::string id;
  std::string title;
  std::string username;
  std::string password;
  std::string url;
  std::string note;
  std::string group;
  std::vector<std::string> tags;
  bool fav = false;
  std::string totp;
  std::vector<Field> fields;
  std::uint64_t created = 0;  // ms since the Unix epoch
  std::uint64_t updated = 0;  // ms since the Unix epoch
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The argument `entry` of vault_save: the first eleven fields of Entry.
// `created` and `updated` in a payload are ignored like unknown keys.
struct EntryInput {
  std::string id;  // "" asks for a new entry
  std::string title;
  std::string username;
  std::string password;
  std::string url;
  std::string note;
  std::string group;
  std::vector<std::string> tags;
  bool fav = false;
  std::string totp;
  std::vector<Field> fields;
  friend bool operator==(const EntryInput&, const EntryInput&) = default;
};

// The plaintext that is encrypted into `ct`: {"entries":[...]}, compact.
struct Vault {
  std::vector<Entry> entries;
  friend bool operator==(const Vault&, const Vault&) = default;
};

// One row of the vault list; carries no secret.
struct VaultRow {
  std::string id;
  std::string title;
  std::string username;
  std::string host;
  std::string group;
  std::vector<std::string> tags;
  bool fav = false;
  bool hasTotp = false;
  std::uint64_t updated = 0;
  friend bool operator==(const VaultRow&, const VaultRow&) = default;
};

struct VaultStatus {
  bool exists = false;
  bool locked = true;
  std::uint64_t count = 0;
  std::vector<std::string> groups;
  std::uint32_t lockMinutes = 0;
  std::uint32_t clipClear = 0;
  friend bool operator==(const VaultStatus&, const VaultStatus&) = default;
};

struct TotpCode {
  std::string code;         // six digits, leading zeros kept
  std::uint32_t remain = 0;  // 1..30 seconds
  friend bool operator==(const TotpCode&, const TotpCode&) = default;
};

struct ImportResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
  std::uint64_t nonLogin = 0;
  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

}  // namespace tavix

// The vault entry, its custom fields, the input of a save and the plaintext
// document, as plain records. Every text of an entry is a SecretString, so
// whatever copy of an entry is dropped is zeroed on its way out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vault/secure.h"

namespace tavix::vault {

struct Field {
  SecretString name;
  SecretString value;
  bool hidden = false;  // the page masks the value

  Field() = default;
  Field(SecretString n, SecretString v, bool h) : name(std::move(n)), value(std::move(v)), hidden(h) {}
  Field(const Field&) = default;
  Field(Field&&) noexcept = default;
  Field& operator=(const Field&) = default;
  Field& operator=(Field&&) noexcept = default;
  ~Field();
  bool operator==(const Field&) const = default;
};

using FieldList = std::vector<Field, SecureAllocator<Field>>;
using TagList = std::vector<SecretString, SecureAllocator<SecretString>>;

struct Entry {
  SecretString id;
  SecretString title;
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString note;
  SecretString group;
  TagList tags;
  bool fav = false;
  SecretString totp;
  FieldList fields;
  std::uint64_t created = 0;  // ms since the Unix epoch
  std::uint64_t updated = 0;  // ms since the Unix epoch

  Entry() = default;
  Entry(const Entry&) = default;
  Entry(Entry&&) noexcept = default;
  Entry& operator=(const Entry&) = default;
  Entry& operator=(Entry&&) noexcept = default;
  // Zeros the texts, inline buffers of short texts included, wherever the
  // entry lived (a moved-from entry keeps bytes of short texts otherwise).
  ~Entry();
  bool operator==(const Entry&) const = default;
};

// The entry list keeps its order: the file's order, new entries appended.
// Its storage is zeroed when the vector grows or goes away, which also
// covers the inline buffers of short texts moved out of the old storage.
using EntryList = std::vector<Entry, SecureAllocator<Entry>>;

// What `vault_save` receives: the first eleven members of an entry.
struct EntryInput {
  SecretString id;
  SecretString title;
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString note;
  SecretString group;
  TagList tags;
  bool fav = false;
  SecretString totp;
  FieldList fields;

  EntryInput() = default;
  EntryInput(const EntryInput&) = default;
  EntryInput(EntryInput&&) noexcept = default;
  EntryInput& operator=(const EntryInput&) = default;
  EntryInput& operator=(EntryInput&&) noexcept = default;
  ~EntryInput();
};

// Overwrites every text of every entry with zeros, in the order password,
// totp, note, username, title, url, group, tags, field names and values.
// Ids, marks and time stamps stay.
void wipe_vault_entries(EntryList& entries);

// A new identifier: the time in lower-case hex, "-", a process-wide counter
// in lower-case hex (0 for the first identifier after the start).
std::string new_entry_id(std::uint64_t now_ms);
std::string format_entry_id(std::uint64_t now_ms, std::uint64_t counter);

}  // namespace tavix::vault

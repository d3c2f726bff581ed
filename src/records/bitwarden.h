// The records of an unencrypted Bitwarden JSON export, as the vault import
// reads it. Optional members are absent when the key is missing or null;
// an empty text or array is present. A repeated key of a record's table makes
// the whole document unreadable (keys inside the generic values may repeat).
//
// Codec (records/codec.h): read_json_text<BwDoc> for the whole file (the
// caller drops one leading byte-order mark first), plus value readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/generic.h"
#include "records/codec.h"

namespace tavix {

// A folder or a collection.
struct BwFolder {
  std::optional<std::string> id;
  std::optional<std::string> name;
  friend bool operator==(const BwFolder&, const BwFolder&) = default;
};

struct BwUri {
  std::optional<std::string> uri;
  friend bool operator==(const BwUri&, const BwUri&) = default;
};

struct BwLogin {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> totp;
  std::optional<std::string> uri;
  std::optional<std::vector<BwUri>> uris;
  friend bool operator==(const BwLogin&, const BwLogin&) = default;
};

struct BwField {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::uint32_t type = 0;
  friend bool operator==(const BwField&, const BwField&) = default;
};

struct BwItem {
  std::uint32_t type = 0;  // 1 login, 2 note, 3 card, 4 identity, 5 SSH key
  std::optional<std::string> folderId;
  std::optional<std::string> name;
  std::optional<std::string> notes;
  bool favorite = false;
  std::optional<std::vector<BwField>> fields;
  std::optional<BwLogin> login;
  std::optional<GenericJson> card;      // kept whole; keys in byte order
  std::optional<GenericJson> identity;
  std::optional<GenericJson> sshKey;
  std::optional<std::vector<std::string>> collectionIds;
  friend bool operator==(const BwItem&, const BwItem&) = default;
};

struct BwDoc {
  bool encrypted = false;
  std::optional<std::string> data;
  std::optional<std::vector<BwFolder>> folders;
  std::optional<std::vector<BwFolder>> collections;
  std::optional<std::vector<BwItem>> items;
  friend bool operator==(const BwDoc&, const BwDoc&) = default;
};

}  // namespace tavix

// The import's records and its two readers: CSV with a header row whose
// columns are found by name, and the unencrypted JSON export of Bitwarden.
// Both give ImportRecords; every text that may hold a secret (passwords,
// card numbers, keys, notes) lives in wiping memory from the first byte
// read. Pure functions, safe from any thread; nothing here touches the vault.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "vault/entry.h"

namespace tavix::vault {

struct ImportRecord {
  SecretString title;  // as read; the merge trims it
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString note;
  SecretString group;
  TagList tags;
  SecretString totp;
  FieldList fields;
  bool fav = false;
  bool non_login = false;  // a note, card, identity or SSH key

  ImportRecord() = default;
  ImportRecord(const ImportRecord&) = default;
  ImportRecord(ImportRecord&&) noexcept = default;
  ImportRecord& operator=(const ImportRecord&) = default;
  ImportRecord& operator=(ImportRecord&&) noexcept = default;
  ~ImportRecord();  // zeros the texts, short ones held inline included
};
using ImportList = std::vector<ImportRecord, SecureAllocator<ImportRecord>>;

// ---- CSV ----
using CsvRow = std::vector<SecretString, SecureAllocator<SecretString>>;
using CsvRows = std::vector<CsvRow, SecureAllocator<CsvRow>>;

// RFC 4180 as other programs write it: quotes only open a cell, CR, LF and
// CR LF end a row, an unclosed quote runs to the end. Cells are not trimmed.
CsvRows parse_csv_rows(std::string_view text);
// Trimmed, full Unicode lower case, only letters (Alphabetic) and numbers
// (Nd, Nl, No) kept: "Login Username" and "login_username" both give
// "loginusername".
std::string header_key(std::string_view text);
// Errors: "这个文件是空的", "认不出这个 CSV 的表头".
Result<ImportList> read_import_csv(std::string_view text);

// ---- Bitwarden ----
// A details object (card, identity, SSH key): its scalar members as texts,
// ordered by name; a repeated name keeps its last value. Nested values,
// null and arrays give no member.
using BwDetails = std::map<std::string, SecretString, std::less<>,
                           SecureAllocator<std::pair<const std::string, SecretString>>>;

// Lists of records that hold secrets keep them in zeroing storage: a
// vector that grows moves short texts, whose bytes live inside the record.
template <typename T>
using SecretList = std::vector<T, SecureAllocator<T>>;

struct BwUriRec {
  std::optional<SecretString> uri;
};
struct BwLoginRec {
  std::optional<SecretString> username, password, totp, uri;
  std::optional<SecretList<BwUriRec>> uris;
};
struct BwFieldRec {
  std::optional<SecretString> name, value;
  std::uint32_t type = 0;
};
struct BwFolderRec {
  std::optional<std::string> id, name;
};
struct BwItemRec {
  std::uint32_t type = 0;  // 1 login, 2 note, 3 card, 4 identity, 5 SSH key
  std::optional<std::string> folder_id;
  std::optional<SecretString> name, notes;
  bool favorite = false;
  std::optional<SecretList<BwFieldRec>> fields;
  std::optional<BwLoginRec> login;
  // Present when the member is a value other than null; details only when
  // that value is an object.
  std::optional<BwDetails> card, identity, ssh_key;
  std::optional<std::vector<std::string>> collection_ids;
};
struct BwDocRec {
  bool encrypted = false;
  std::optional<std::string> data;
  std::optional<std::vector<BwFolderRec>> folders, collections;
  std::optional<SecretList<BwItemRec>> items;
};

// Deepest nesting of the export that is read; deeper is unreadable.
inline constexpr int kBitwardenMaxDepth = 127;

// The whole text (space, tab, CR and LF around the one object); any other
// text, a repeated key of a record, a wrong type, null where no null is
// allowed, or a nesting past the limit: an error (not shown to the user).
Result<BwDocRec> read_bitwarden_doc(std::string_view text);
// Errors: "认不出这个文件", "这是 Bitwarden 的加密导出，先在 Bitwarden 里导出成未加密的 JSON 或 CSV".
Result<ImportList> bitwarden_records(std::string_view text);

// A number of a details object as the import writes it: plain integers
// unchanged, anything else the shortest text that reads back to the same
// double, with ".0" on a whole number (5.0 stays 5.0, 1e20 is 1e20).
std::optional<std::string> json_number_text(std::string_view lexeme);

}  // namespace tavix::vault

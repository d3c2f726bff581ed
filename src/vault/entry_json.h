// JSON forms of the vault records: the plaintext document sealed into
// vault.json, the entry returned by `vault_get`, and the `entry` argument of
// `vault_save`. Writers emit compact JSON with every member, in declaration
// order. Readers accept the object form (any order, unknown names skipped,
// a repeated name refused) and the positional array form.
//
// Kept apart from the rest of the vault so the shared records module can
// take these forms over without touching the crypto or the commands.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "vault/entry.h"
#include "vault/json_reader.h"
#include "vault/secure.h"

namespace tavix::vault {

// Deepest nesting the plaintext reader accepts.
inline constexpr int kPlaintextMaxDepth = 128;

Status read_entry(JsonReader& r, Entry& out);

// Reads the decrypted document {"entries":[…]}; a missing list is empty.
Result<EntryList> parse_vault_plaintext(std::string_view text);

// The compact plaintext; an empty list gives the 14 bytes {"entries":[]}.
SecretString write_vault_plaintext(const EntryList& entries);

void write_entry(SecretString& out, const Entry& e);
// The entry as `vault_get` answers it; it holds the password, so it stays in
// wiping memory up to the page.
SecretString entry_json(const Entry& e);

// Appends s as a JSON string literal.
void write_json_string(SecretString& out, std::string_view s);
void write_json_string(std::string& out, std::string_view s);

// Reads the `entry` argument of `vault_save` from the already parsed
// command payload. The error text is the reader's message; the command
// layer wraps it into its invalid-arguments error.
Result<EntryInput> entry_input_from_json(const nlohmann::json& v);

}  // namespace tavix::vault

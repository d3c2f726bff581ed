// Import into and CSV export out of the entry list: the merge of incoming
// records, the format test (Bitwarden JSON or CSV, by content), and the CSV
// text of the export. Pure functions over a list the caller owns (under
// the vault's lock when it is the vault's); safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "vault/entry.h"
#include "vault/import_records.h"

namespace tavix::vault {

struct ImportResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;    // empty titles
  std::uint64_t non_login = 0;  // counted among added and updated
};

// The records of an import file's text: a leading byte-order mark dropped;
// Bitwarden JSON when the first non-blank character is "{", else CSV.
Result<ImportList> parse_import_text(std::string_view text);
// Adds or updates entries; `now_ms` stamps them. Cannot fail.
ImportResult merge_import(EntryList& entries, ImportList& records, bool replace, std::uint64_t now_ms);
// Both steps; after an error the list is unchanged.
Result<ImportResult> import_vault_file(EntryList& entries, std::string_view text, bool replace, std::uint64_t now_ms);

// A CSV cell: quoted (inner quotes doubled) when it holds ",", '"', LF or CR.
void append_csv_cell(SecretString& out, std::string_view text);
// The byte-order mark, the header and one CR LF line per entry.
SecretString export_vault_csv(const EntryList& entries);

}  // namespace tavix::vault

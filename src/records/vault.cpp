/*
 * Maps the vault's records to their key names, from the stored entry down to the small command
 * results, and places the codecs for them. Entries nest: Vault holds a list of Entry, and Entry
 * holds a list of Field, so the schema of Field shapes both the stored document and the input of a
 * save. The tables are compile-time constants made of literals and member pointers; no vault
 * content is kept here.
 */
#include "records/vault.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

template <>
struct Schema<Field> {
  static constexpr std::string_view name = "Field";
  // `hidden` is carried as a plain flag beside the value; the value itself is described the same
  // way whether the flag is set or not.
  static constexpr auto fields = std::make_tuple(
      field("name", &Field::name), field("value", &Field::value), field("hidden", &Field::hidden));
  static Field base() { return {}; }
};

template <>
struct Schema<Entry> {
  static constexpr std::string_view name = "Entry";
  // The names before `created` stand in the same order as in EntryInput. A field that the user can
  // edit has to be added to both tuples, or a save would have no key for it.
  static constexpr auto fields = std::make_tuple(
      field("id", &Entry::id), field("title", &Entry::title), field("username", &Entry::username),
      field("password", &Entry::password), field("url", &Entry::url), field("note", &Entry::note),
      field("group", &Entry::group), field("tags", &Entry::tags), field("fav", &Entry::fav),
      field("totp", &Entry::totp), field("fields", &Entry::fields),
      field("created", &Entry::created), field("updated", &Entry::updated));
  static Entry base() { return {}; }
};

template <>
struct Schema<EntryInput> {
  static constexpr std::string_view name = "EntryInput";
  // No `created` or `updated` here: a payload cannot set the times of an entry through this
  // record.
  static constexpr auto fields = std::make_tuple(
      field("id", &EntryInput::id), field("title", &EntryInput::title),
      field("username", &EntryInput::username), field("password", &EntryInput::password),
      field("url", &EntryInput::url), field("note", &EntryInput::note),
      field("group", &EntryInput::group), field("tags", &EntryInput::tags),
      field("fav", &EntryInput::fav), field("totp", &EntryInput::totp),
      field("fields", &EntryInput::fields));
  static EntryInput base() { return {}; }
};

template <>
struct Schema<Vault> {
  static constexpr std::string_view name = "Vault";
  static constexpr auto fields = std::make_tuple(field("entries", &Vault::entries));
  static Vault base() { return {}; }
};

template <>
struct Schema<VaultRow> {
  static constexpr std::string_view name = "VaultRow";
  // Password, note, custom fields and the totp text are left out on purpose of the list; `hasTotp`
  // tells only that a totp exists. Adding one of them here would put a secret into each row.
  static constexpr auto fields = std::make_tuple(
      field("id", &VaultRow::id), field("title", &VaultRow::title),
      field("username", &VaultRow::username), field("host", &VaultRow::host),
      field("group", &VaultRow::group), field("tags", &VaultRow::tags),
      field("fav", &VaultRow::fav), field("hasTotp", &VaultRow::hasTotp),
      field("updated", &VaultRow::updated));
  static VaultRow base() { return {}; }
};

template <>
struct Schema<VaultStatus> {
  static constexpr std::string_view name = "VaultStatus";
  static constexpr auto fields = std::make_tuple(
      field("exists", &VaultStatus::exists), field("locked", &VaultStatus::locked),
      field("count", &VaultStatus::count), field("groups", &VaultStatus::groups),
      field("lockMinutes", &VaultStatus::lockMinutes), field("clipClear", &VaultStatus::clipClear));
  // The base is a locked vault that does not exist, since `locked` starts as true; code that fills
  // this record must clear the flag itself.
  static VaultStatus base() { return {}; }
};

template <>
struct Schema<TotpCode> {
  static constexpr std::string_view name = "TotpCode";
  static constexpr auto fields =
      std::make_tuple(field("code", &TotpCode::code), field("remain", &TotpCode::remain));
  // The base has `remain` 0, which lies outside the 1 to 30 seconds of a real code.
  static TotpCode base() { return {}; }
};

template <>
struct Schema<ImportResult> {
  static constexpr std::string_view name = "ImportResult";
  static constexpr auto fields = std::make_tuple(
      field("added", &ImportResult::added), field("updated", &ImportResult::updated),
      field("skipped", &ImportResult::skipped), field("nonLogin", &ImportResult::nonLogin));
  static ImportResult base() { return {}; }
};

}  // namespace rec

// The vector types need codec lines of their own, but no schema: their elements are described by
// the specializations above, which must stay ahead of these lines.
TAVIX_RECORD_CODECS(Field)
TAVIX_RECORD_CODECS(Entry)
TAVIX_RECORD_CODECS(std::vector<Entry>)
TAVIX_RECORD_CODECS(EntryInput)
TAVIX_RECORD_CODECS(Vault)
TAVIX_RECORD_CODECS(VaultRow)
TAVIX_RECORD_CODECS(std::vector<VaultRow>)
TAVIX_RECORD_CODECS(VaultStatus)
TAVIX_RECORD_CODECS(TotpCode)
TAVIX_RECORD_CODECS(ImportResult)
TAVIX_RECORD_CODECS(std::vector<Field>)

}  // namespace tavix

/*
 * Ties the keys of the export's JSON objects to the members of the import records. Each record
 * type has a Schema specialisation with its name, a compile-time table of key and member pairs,
 * and a base value; the codec lines at the end come after all of these tables. Reading starts at
 * BwDoc, which holds the items and, through them, the nested records.
 */
#include "records/bitwarden.h"

#include "records/schema.h"

namespace tavix {

namespace rec {

// BwDoc uses this one record for both its folders and its collections, so a key added here applies
// to both.
template <>
struct Schema<BwFolder> {
  static constexpr std::string_view name = "BwFolder";
  static constexpr auto fields =
      std::make_tuple(field("id", &BwFolder::id), field("name", &BwFolder::name));
  static BwFolder base() { return {}; }
};

template <>
struct Schema<BwUri> {
  static constexpr std::string_view name = "BwUri";
  static constexpr auto fields = std::make_tuple(field("uri", &BwUri::uri));
  static BwUri base() { return {}; }
};

// "uri" and "uris" are separate members and may both be present; nothing here merges them.
template <>
struct Schema<BwLogin> {
  static constexpr std::string_view name = "BwLogin";
  static constexpr auto fields = std::make_tuple(
      field("username", &BwLogin::username), field("password", &BwLogin::password),
      field("totp", &BwLogin::totp), field("uri", &BwLogin::uri), field("uris", &BwLogin::uris));
  static BwLogin base() { return {}; }
};

template <>
struct Schema<BwField> {
  static constexpr std::string_view name = "BwField";
  static constexpr auto fields = std::make_tuple(
      field("name", &BwField::name), field("value", &BwField::value), field("type", &BwField::type));
  static BwField base() { return {}; }
};

template <>
struct Schema<BwItem> {
  static constexpr std::string_view name = "BwItem";
  // The "fields" key is the item's list of BwField, not this table's own constant. Card, identity
  // and sshKey are generic JSON values and so have no Schema here.
  static constexpr auto fields = std::make_tuple(
      field("type", &BwItem::type), field("folderId", &BwItem::folderId),
      field("name", &BwItem::name), field("notes", &BwItem::notes),
      field("favorite", &BwItem::favorite), field("fields", &BwItem::fields),
      field("login", &BwItem::login), field("card", &BwItem::card),
      field("identity", &BwItem::identity), field("sshKey", &BwItem::sshKey),
      field("collectionIds", &BwItem::collectionIds));
  static BwItem base() { return {}; }
};

template <>
struct Schema<BwDoc> {
  static constexpr std::string_view name = "BwDoc";
  static constexpr auto fields = std::make_tuple(
      field("encrypted", &BwDoc::encrypted), field("data", &BwDoc::data),
      field("folders", &BwDoc::folders), field("collections", &BwDoc::collections),
      field("items", &BwDoc::items));
  static BwDoc base() { return {}; }
};

}  // namespace rec

// These follow the tables because a template specialisation must be declared before the first use
// that would instantiate it.
TAVIX_RECORD_CODECS(BwDoc)
TAVIX_RECORD_CODECS(BwItem)
TAVIX_RECORD_CODECS(BwFolder)
TAVIX_RECORD_CODECS(BwLogin)
TAVIX_RECORD_CODECS(BwUri)
TAVIX_RECORD_CODECS(BwField)

}  // namespace tavix

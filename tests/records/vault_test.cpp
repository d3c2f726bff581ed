/*
 * Pins the JSON form of the vault's records in both directions. Reading is lenient about missing
 * and unknown keys but strict about types, repeated keys and trailing text. Writing is compared as
 * exact text, so a changed key order or a dropped default shows up at once. Stored entries are
 * read from text, while the input of a call is read from a parsed value and follows its own rule
 * for the time stamps.
 */
#include "records/vault.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"

namespace tavix {
namespace {

using nlohmann::json;
using testing::FailsWith;

TEST(VaultEntryRead, DefaultsPositionalFormAndTypeErrors) {
  auto e = read_json_text<Entry>(R"({"id":"a-0","title":"t","unknown":{"x":1}})");
  ASSERT_TRUE(e.ok()) << e.error();
  Entry want;
  want.id = "a-0";
  want.title = "t";
  EXPECT_EQ(*e, want);

  // Eleven of the thirteen places are given, which leaves `created` and `updated` at 0. The custom
  // field inside is positional too: name, value, hidden.
  auto eleven = read_json_text<Entry>(R"(["i","t","u","p","url","n","g",["x"],true,"",[["f","v",true]]])");
  ASSERT_TRUE(eleven.ok()) << eleven.error();
  EXPECT_EQ(eleven->created, 0u);
  ASSERT_EQ(eleven->fields.size(), 1u);
  EXPECT_TRUE(eleven->fields[0].hidden);
  // Fourteen places are one more than an entry has, and the surplus is an error although it is
  // only a 0.
  EXPECT_FALSE(read_json_text<Entry>(R"(["","","","","","","",[],false,"",[],0,0,0])").ok());

  // In order: a negative and a fractional time, null for a string, a number among the tags, an
  // object in place of a list, and a repeated key. None of them falls back to the default.
  for (const char* bad : {R"({"created":-1})", R"({"created":1.5})", R"({"title":null})",
                          R"({"tags":[1]})", R"({"fields":{}})", R"({"id":"a","id":"b"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_json_text<Entry>(bad).ok());
  }
  Entry only_title;
  only_title.title = "x";
  // Empty fields are written out in full, so an entry always shows all thirteen keys in this
  // order.
  EXPECT_EQ(write_compact(only_title),
            R"({"id":"","title":"x","username":"","password":"","url":"","note":"","group":"",)"
            R"("tags":[],"fav":false,"totp":"","fields":[],"created":0,"updated":0})");
}

TEST(VaultEntryInput, ArgumentReadingIgnoresTimeStamps) {
  // The string in `updated` would be a type error if the key were read. It passes because the
  // input has no time stamps and treats both keys as unknown.
  auto in = read_json_value<EntryInput>(
      json::parse(R"({"title":"t","created":5,"updated":"x","fields":[{"name":"n"}]})"));
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in->title, "t");
  ASSERT_EQ(in->fields.size(), 1u);
  EXPECT_EQ(in->fields[0].name, "n");
  EXPECT_TRUE(FailsWith(read_json_value<EntryInput>(json::parse(R"({"fav":"yes"})")),
                        {"invalid type: string \"yes\""}));
  auto empty = read_json_value<EntryInput>(json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, EntryInput{});
}

TEST(VaultPlaintext, EmptyVaultIsFourteenBytesAndRepeatsFail) {
  EXPECT_EQ(write_compact(Vault{}), R"({"entries":[]})");
  EXPECT_EQ(write_compact(Vault{}).size(), 14u);
  auto v = read_json_text<Vault>("{}");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->entries.empty());
  // A second `entries` must not quietly replace the first, and text after the closing brace fails
  // the whole reading.
  EXPECT_FALSE(read_json_text<Vault>(R"({"entries":[],"entries":[]})").ok());
  EXPECT_FALSE(read_json_text<Vault>(R"({"entries":[]} x)").ok());
}

TEST(VaultResults, KeyOrders) {
  VaultRow row{"i", "t", "u", "example.org", "g", {"a"}, true, false, 9};
  EXPECT_EQ(write_compact(row),
            R"({"id":"i","title":"t","username":"u","host":"example.org","group":"g",)"
            R"("tags":["a"],"fav":true,"hasTotp":false,"updated":9})");
  EXPECT_EQ(write_compact(VaultStatus{true, true, 0, {}, 10, 30}),
            R"({"exists":true,"locked":true,"count":0,"groups":[],"lockMinutes":10,"clipClear":30})");
  // The code is a string, which keeps its leading zeros; as a number it would shrink to 4321.
  EXPECT_EQ(write_compact(TotpCode{"004321", 30}), R"({"code":"004321","remain":30})");
  EXPECT_EQ(write_compact(ImportResult{1, 2, 3, 4}),
            R"({"added":1,"updated":2,"skipped":3,"nonLogin":4})");
}

}  // namespace
}  // namespace tavix

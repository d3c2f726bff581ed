// The import's readers as tables: CSV rows, header keys, the records a CSV
// file gives, the Bitwarden export reader's refusals, and the number texts
// of a details object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault/import_records.h"

namespace tavix::vault {
namespace {

// Copies the secret cells into ordinary strings, which the test can compare with literals and
// print when a row differs.
std::vector<std::vector<std::string>> rows_of(std::string_view text) {
  std::vector<std::vector<std::string>> out;
  for (const CsvRow& r : parse_csv_rows(text)) {
    // A row is added before its cells are looked at, so a row without cells would show up as an
    // empty one instead of vanishing.
    out.emplace_back();
    for (const SecretString& c : r) out.back().emplace_back(view(c));
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// A line break ends a row and does not open another: "a,b\n" is one row, while "a,b\n\n" has a
// second row with one empty cell. CR, LF and CRLF all count as one break. A quote is special only
// at the start of a cell, and breaks inside quotes are kept unchanged. There is no error result:
// an unclosed quote runs to the end of the text.
TEST(CsvRows, SplitsCellsAndRowsAsOtherProgramsWriteThem) {
  struct Case {
    const char* text;
    Rows rows;
  } cases[] = {
      {"", {}},
      {"\n", {{""}}},
      {"a,b", {{"a", "b"}}},
      {"a,b\r\n", {{"a", "b"}}},
      {"a,b\n", {{"a", "b"}}},
      {"a,b\r", {{"a", "b"}}},
      {"a,b\rc", {{"a", "b"}, {"c"}}},
      {"a,b\n\n", {{"a", "b"}, {""}}},
      {"a,b\n\nc", {{"a", "b"}, {""}, {"c"}}},
      {"ab,cd,", {{"ab", "cd", ""}}},
      {"\"x\"\"y\"\", z\",w", {{"x\"y\", z", "w"}}},  // doubled quotes, a comma inside
      {"ab\"cd\",e", {{"ab\"cd\"", "e"}}},            // a quote inside an unquoted cell
      {"\"ab\"c", {{"abc"}}},                          // text after the closing quote
      {"\"ab\"c\"d", {{"abc\"d"}}},                    // then a quote is ordinary
      {"\"open, to the end\nstill", {{"open, to the end\nstill"}}},
      {"\"a\r\nb\",c\r\nd", {{"a\r\nb", "c"}, {"d"}}},
      {"\"\"", {{""}}},
      {"\"\",\"\"\n", {{"", ""}}},
      {"名字,密码\n张三,p", {{"名字", "密码"}, {"张三", "p"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rows_of(c.text), c.rows) << c.text;
}

// Letters and numbers are meant in the Unicode sense: Chinese characters, the Roman numeral and
// the one-half sign stay, while spaces, the ideographic and no-break ones included, and
// punctuation go. "E-Mail.2" becomes "email2". Lower case follows the full rules, so the last
// sigma of a word takes its final form. A header of punctuation alone gives an empty key.
TEST(CsvHeaderKey, KeepsOnlyLettersAndNumbersInLowerCase) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"login_username", "loginusername"}, {"Login Username", "loginusername"}, {"LOGIN-USERNAME", "loginusername"},
      {" \u3000Name\u00a0", "name"},       {"URL", "url"},                      {"Last Modified", "lastmodified"},
      {"用户名", "用户名"},                {"密码 (必填)", "密码必填"},         {"E-Mail.2", "email2"},
      {"ΣΑΣ", "σας"},                      {"Ⅻ½x", "ⅻ½x"},
      {"", ""},                            {"_-./[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(header_key(c.text), c.key) << c.text;
}

// The expected records below are initialized by position, so a member added or moved here changes
// what each of those lists means.
struct Rec {
  std::string title, username, password, url, note, group, totp;
  std::vector<std::string> tags;
  std::vector<std::string> fields;  // "name=value"
  bool fav = false, non_login = false;
  bool operator==(const Rec&) const = default;
};
// googletest finds this operator through the namespace of Rec and uses it to print both sides of a
// failed comparison.
std::ostream& operator<<(std::ostream& o, const Rec& r) {
  o << "{" << r.title << "|" << r.username << "|" << r.password << "|" << r.url << "|" << r.note << "|" << r.group
    << "|" << r.totp << "| tags";
  for (auto& t : r.tags) o << " [" << t << "]";
  o << " fields";
  for (auto& f : r.fields) o << " [" << f << "]";
  return o << " fav " << r.fav << " nonLogin " << r.non_login << "}";
}

// The two empty braces stand for tags and fields, which are filled in afterwards.
Rec plain(const ImportRecord& r) {
  Rec p{std::string(view(r.title)), std::string(view(r.username)), std::string(view(r.password)),
        std::string(view(r.url)),   std::string(view(r.note)),     std::string(view(r.group)),
        std::string(view(r.totp)),  {},                            {},
        r.fav,                      r.non_login};
  for (auto& t : r.tags) p.tags.emplace_back(view(t));
  // The hidden mark is part of the text, so a field that turns out hidden where the test expects a
  // plain one fails the comparison.
  for (auto& f : r.fields) p.fields.push_back(std::string(view(f.name)) + "=" + std::string(view(f.value)) + (f.hidden ? " (hidden)" : ""));
  return p;
}

// A refusal is recorded as a test failure but does not stop the test; the caller then gets an
// empty list, the same as for a file with a header alone.
std::vector<Rec> csv(std::string_view text) {
  auto r = read_import_csv(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  std::vector<Rec> out;
  if (r.ok())
    for (auto& x : *r) out.push_back(plain(x));
  return out;
}

TEST(CsvRecords, HeadersAreFoundByNameAndNeedATitleAndAPassword) {
  // Text without a single row is called empty, but "\n\n" has a first row of one empty cell and so
  // fails as an unknown header. The last two each lack one required column: the title, then the
  // password.
  struct Refused {
    const char* text;
    const char* error;
  } refused[] = {
      {"", "这个文件是空的"},
      {"\n\n", "认不出这个 CSV 的表头"},
      {"url,username,password\nu,n,p", "认不出这个 CSV 的表头"},
      {"name,username,notes\nt,n,x", "认不出这个 CSV 的表头"},
  };
  for (const auto& c : refused) {
    auto r = read_import_csv(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A header without rows is a success with no records, not an error; the merge relies on this
  // when a replace empties the vault.
  EXPECT_TRUE(csv("name,password").empty());
  // Columns are matched by their header keys, so "Login_Username" and "Login Password" are found
  // in spite of case, underscore and space.
  EXPECT_EQ(csv("Name,URL,Login_Username,Login Password\nT,https://u, me ,pw\n"),
            (std::vector<Rec>{{"T", "me", "pw", "https://u", "", "", "", {}, {}, false, false}}));
  // The first column naming a field wins; a short row gives empty values.
  EXPECT_EQ(csv("title,x,name,password,notes\nfirst,y,second,pw,n1\nonly\n"),
            (std::vector<Rec>{{"first", "", "pw", "", "n1", "", "", {}, {}, false, false},
                              {"only", "", "", "", "", "", "", {}, {}, false, false}}));
  // Blank rows stay records: the merge skips and counts them.
  EXPECT_EQ(csv("name,password\n\n , \n").size(), 2u);
}

TEST(CsvRecords, ValuesOfEachColumn) {
  // Puts one value in a third column: "fav" and "1" give the file "name,password,fav\nt,p,1\n".
  // The value goes in unquoted, so a test value holding a comma or a line break must bring its own
  // quotes.
  auto one = [](std::string_view header, std::string_view value) {
    std::string text = "name,password," + std::string(header) + "\nt,p," + std::string(value) + "\n";
    auto r = csv(text);
    // After a refusal the list is empty and front() would be undefined, so a blank record is
    // returned instead.
    return r.empty() ? Rec{} : r.front();
  };
  // Case and outer spaces are ignored, but the whole word has to match: " TRUE " counts and
  // "TRUE!" does not.
  for (const char* yes : {"1", "Y", "yes", " TRUE ", "是", "收藏"}) EXPECT_TRUE(one("fav", yes).fav) << yes;
  for (const char* no : {"no", "0", "2", "on", "TRUE!", ""}) EXPECT_FALSE(one("fav", no).fav) << no;
  // The type is compared without case, spaces, dashes and underscores. Only the note words make a
  // non-login here: "notes" and even "card" stay logins in a CSV file.
  for (const char* note : {"Secure Note", "secure-note", "SECURE_NOTE", "note", " Note "})
    EXPECT_TRUE(one("type", note).non_login) << note;
  for (const char* login : {"login", "", "notes", "card"}) EXPECT_FALSE(one("type", login).non_login) << login;
  // Both the bar and the semicolon separate tags. Each piece is trimmed and empty ones are
  // dropped, so the two bars at the end add nothing.
  EXPECT_EQ(one("tags", "\"a| b ;c||\"").tags, (std::vector<std::string>{"a", "b", "c"}));
  // The reader keeps repeated tags as they are.
  EXPECT_EQ(one("tags", "x|x").tags, (std::vector<std::string>{"x", "x"}));
  // Each line is one field, cut at the first colon followed by a space. The CR before a line break
  // is dropped, blank lines are skipped, and a line without a separator becomes a name with an
  // empty value. Names are trimmed but values are not: of the two spaces after the last colon one
  // belongs to the separator and the other stays.
  EXPECT_EQ(one("fields", "\"Colour: blue\r\ntwo words\n\n  key  :  value \"").fields,
            (std::vector<std::string>{"Colour=blue", "two words=", "key= value "}));
  // "a:b" has no space after its colon, so all of it is the name; in "k: v: w" the second
  // separator belongs to the value.
  EXPECT_EQ(one("fields", "\"a:b\nk: v: w\"").fields, (std::vector<std::string>{"a:b=", "k=v: w"}));
  EXPECT_EQ(one("group", " \u3000Work ").group, "Work");
  EXPECT_EQ(one("username", " me ").username, "me");
  // Only some columns are trimmed: the group and the user name are, while the url and the totp
  // keep their spaces.
  EXPECT_EQ(one("url", " u ").url, " u ");
  EXPECT_EQ(one("totp", " JBSW ").totp, " JBSW ");
  // Titles and passwords are as the file holds them.
  auto r = csv("name,password\n\" t \",\" p \"\n");
  // The reader leaves the title's spaces in place; trimming for the match is left to the merge.
  EXPECT_EQ(r.front().title, " t ");
  EXPECT_EQ(r.front().password, " p ");
}

TEST(BitwardenReader, WhatMakesADocumentUnreadable) {
  // Members the reader knows are strict: a repeated name is refused, and type must be a whole
  // number from 0 to 4294967295. Null is accepted for notes, login or card but not for type or
  // favorite. Unknown members and the contents of a card may repeat names, yet must still be valid
  // JSON. In the positional form the sixth value is one too many for a document of five members.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{}\n ", true},
      {"{}x", false},
      {"{} {}", false},
      {"[]", true},  // the positional form, every member at its default
      {"[false,null,null,null,[],1]", false},
      {R"({"items":null})", true},
      {R"({"items":[{"favorite":null}]})", false},
      {R"({"items":[{"type":null}]})", false},
      {R"({"items":[{"notes":null,"login":null,"card":null}]})", true},
      {R"({"items":[{"type":1.0}]})", false},
      {R"({"items":[{"type":-1}]})", false},
      {R"({"items":[{"type":4294967296}]})", false},
      {R"({"items":[{"type":4294967295}]})", true},
      {R"({"items":[{"type":"1"}]})", false},
      {R"({"folders":[{"name":"a","name":"b"}]})", false},
      {R"({"items":[{"name":"a","name":"b"}]})", false},
      {R"({"items":[{"fields":[{"name":"a","name":"b"}]}]})", false},
      {R"({"items":[{"x":1,"x":2}]})", true},
      {R"({"items":[{"card":{"a":1,"a":2}}]})", true},
      {R"({"items":[{"login":{"uris":[{"uri":"u","match":1}]}}]})", true},
      {R"({"items":[{"login":{"uris":{}}}]})", false},
      {R"({"items":[{"name":5}]})", false},
      {R"({"items":[{"fields":[{"name":1}]}]})", false},
      {R"({"items":{}})", false},
      {R"({"items":[5]})", false},
      {R"({"encrypted":"false"})", false},
      {R"({"items":[["a"]]})", false},  // a positional item whose type is a string
      {R"({"items":[[1,null,"n"]]})", true},
      {R"({"unknown":{"deep":[1,2,{"x":null}]}})", true},
      {R"({"unknown":[1,}]})", false},
      {"{\"items\":[{\"name\":\"\xff\"}]}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_bitwarden_doc(c.text).ok(), c.readable) << c.text;

  // The nesting limit holds inside the generic values too: deeper is
  // unreadable, never a deep recursion.
  for (const char* member : {"card", "identity", "sshKey", "unknown"}) {
    std::string deep = std::string("{\"items\":[{\"") + member + "\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}]}";
    EXPECT_FALSE(read_bitwarden_doc(deep).ok()) << member;
    // The object, the items list and the item add three levels around the 120 brackets, so 123
    // levels must still be readable.
    std::string ok = std::string("{\"items\":[{\"") + member + "\":" + std::string(120, '[') +
                     std::string(120, ']') + "}]}";
    EXPECT_TRUE(read_bitwarden_doc(ok).ok()) << member;
  }
}

TEST(BitwardenReader, DetailsOrderedByNameAndNumbersAsText) {
  auto doc = read_bitwarden_doc(R"({"items":[{"card":{"number":"4111","brand":"Visa","n":5.0,"b":true}}]})");
  ASSERT_TRUE(doc.ok());
  // This refers into doc, so it must not be used after doc is assigned again below.
  const BwDetails& d = *doc->items->front().card;
  std::vector<std::string> names;
  for (const auto& [k, v] : d) names.push_back(k + "=" + std::string(view(v)));
  // The order is by name, not the file's number, brand, n, b. The 5.0 keeps its fraction and true
  // becomes a word.
  EXPECT_EQ(names, (std::vector<std::string>{"b=true", "brand=Visa", "n=5.0", "number=4111"}));

  // A name repeated inside a generic value keeps its last value; the rest
  // of the item reads as usual.
  doc = read_bitwarden_doc(R"({"encrypted":false,"folders":[{"id":"f","name":"Work"}],
    "items":[{"type":1,"name":null,"notes":null,"login":{"uris":[{"uri":"https://a","match":null}],
    "username":"u"},"card":{"number":"4","brand":"V","number":"5"},"x":1,"x":2}]})");
  ASSERT_TRUE(doc.ok()) << doc.error();
  const BwItemRec& it = doc->items->at(0);
  EXPECT_EQ(it.type, 1u);
  // A null name reads as absent, not as an empty text.
  EXPECT_FALSE(it.name.has_value());
  ASSERT_TRUE(it.login && it.login->uris);
  EXPECT_EQ(view(*it.login->uris->at(0).uri), "https://a");
  ASSERT_TRUE(it.card.has_value());
  // The card has three members but only two names, as the second number replaced the first.
  EXPECT_EQ(it.card->size(), 2u);
  EXPECT_EQ(view(it.card->at("number")), "5");
  EXPECT_EQ(view(it.card->at("brand")), "V");
  // An empty object reads with every member at its default; an empty items
  // list is there, a null one is not.
  auto empty = read_bitwarden_doc("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->encrypted || empty->data || empty->folders || empty->collections || empty->items);
  auto items = read_bitwarden_doc(R"({"items":[]})");
  ASSERT_TRUE(items.ok() && items->items.has_value());
  EXPECT_TRUE(items->items->empty());

  // Whole numbers that fit a signed or unsigned 64-bit integer keep their digits; one past the
  // unsigned maximum turns into a double and is rounded. Minus zero becomes "-0.0", since an
  // integer cannot hold its sign. Doubles are written out up to sixteen digits before the point
  // and take an exponent beyond that, or from 0.000001 down; "1E2" therefore gives "100.0".
  struct Num {
    const char* lexeme;
    const char* text;
  } nums[] = {{"0", "0"},         {"123", "123"},      {"-7", "-7"},           {"5.0", "5.0"},
              {"5.25", "5.25"},   {"1e20", "1e20"},    {"1E2", "100.0"},       {"0.1", "0.1"},
              {"-0", "-0.0"},     {"-0.0", "-0.0"},    {"1.5e-7", "1.5e-7"},   {"0.00001", "0.00001"}, {"0.000001", "1e-6"},
              {"0.0001", "0.0001"}, {"18446744073709551615", "18446744073709551615"},
              {"18446744073709551616", "1.8446744073709552e19"}, {"-9223372036854775808", "-9223372036854775808"},
              {"1234567890123456.0", "1234567890123456.0"}, {"12345678901234567.0", "1.2345678901234568e16"}};
  // A missing result becomes "(none)", which no case expects, so it fails with a readable message.
  for (const auto& n : nums) EXPECT_EQ(json_number_text(n.lexeme).value_or("(none)"), n.text) << n.lexeme;
  // The value is beyond the largest double, so there is no text at all rather than an infinity.
  EXPECT_FALSE(json_number_text("1e400").has_value());
}

}  // namespace
}  // namespace tavix::vault

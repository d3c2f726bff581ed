// Importing through the vault_import row: the fixtures of other managers
// and browsers with their exact entries, a second import that updates, the
// format test and its refusals, and the merge rules.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "rows_support.h"
#include "support/source_paths.h"
#include "vault/import_export.h"

namespace tavix::vault {
namespace {

using testing::Answer;
using testing::SecretRows;

std::string fixture(const char* name) { return tavix::testing::fixtures_dir() + "/vault/" + name; }

// An entry as plain text, for comparing: title|username|password|url|note|group|totp, tags, fields, fav.
std::string plain(const Entry& e) {
  // Id, created and updated are left out, so entries that differ only there give the same text;
  // tests that care about them read the state itself. The seven texts are always written, empty or
  // not: a note with a title alone gives "Memo|||||| tags fields".
  std::string s = std::string(view(e.title)) + "|" + std::string(view(e.username)) + "|" +
                  std::string(view(e.password)) + "|" + std::string(view(e.url)) + "|" + std::string(view(e.note)) +
                  "|" + std::string(view(e.group)) + "|" + std::string(view(e.totp)) + " tags";
  // Tags and fields are written in their stored order, so a comparison fails on a changed order as
  // well as on a lost or doubled one.
  for (auto& t : e.tags) s += " [" + std::string(view(t)) + "]";
  s += " fields";
  for (auto& f : e.fields)
    s += " [" + std::string(view(f.name)) + "=" + std::string(view(f.value)) + (f.hidden ? " hidden" : "") + "]";
  return s + (e.fav ? " fav" : "");
}

// Starts each test with an empty, unlocked vault of its own, so counts never depend on another
// test or on an earlier table case.
struct ImportRows : SecretRows {
  ImportRows() {
    h.make_cheap_vault();
    (void)h.core->vault_touch();
  }
  // Goes through the row's JSON arguments rather than the core, so argument parsing is tested as
  // well. On success the answer's json is the counts object; on refusal it is the error as a
  // quoted JSON string.
  Answer import(const std::string& path, bool replace = false) {
    return call("vault_import", "{\"path\":" + testing::quoted(path) + ",\"replace\":" + (replace ? "true" : "false") + "}");
  }
  Answer import_text(std::string_view text, bool replace = false) {
    auto p = h.dir.path() / "in.txt";
    // Binary mode keeps CR, LF and invalid bytes exactly as the test wrote them. The unnamed
    // stream is destroyed at the end of this statement, which flushes and closes the file before
    // the import opens it. Each call overwrites the same in.txt.
    std::ofstream(p, std::ios::binary) << text;
    return import(p.string(), replace);
  }
  std::vector<std::string> entries() {
    return h.core->with_state([](std::optional<UnlockedVault>& s) {
      std::vector<std::string> out;
      // A locked vault has no state and gives an empty list, just like an unlocked one without
      // entries. A test that must tell the two apart has to check the lock separately.
      if (s)
        for (auto& e : s->entries) out.push_back(plain(e));
      return out;
    });
  }
};

// Builds the exact answer text, so comparisons also fix the names and the order of the four
// members.
std::string counts(int added, int updated, int skipped, int non_login) {
  return "{\"added\":" + std::to_string(added) + ",\"updated\":" + std::to_string(updated) + ",\"skipped\":" +
         std::to_string(skipped) + ",\"nonLogin\":" + std::to_string(non_login) + "}";
}

TEST(VaultImport, BitwardenExportGivesEveryItemKind) {
  ImportRows r;
  auto a = r.import(fixture("bitwarden_export.json"));
  ASSERT_TRUE(a.ok) << a.json;
  // The non-logins are counted within the added ones, not beside them: two logins plus the note,
  // the card, the identity and the key make 6 added, of which 4 are nonLogin.
  EXPECT_EQ(a.json, counts(6, 0, 1, 4));
  // Entries come in this order. A login's further addresses become fields named URL 2 and URL 3,
  // and the members of a card, identity or key become fields sorted by name, with values such as
  // number, code and privateKey hidden.
  const std::vector<std::string> expected = {
      "Company mail|alice@example.com|Mail-Pa55,\"quoted\"|https://mail.example.com/login|Two-factor on\nsecond "
      "line|Work|otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example tags fields "
      "[Recovery=r3c-0v3ry hidden] [Department=Sales] [Remember=true] [Linked=] [URL 2=https://webmail.example.com] "
      "[URL 3=mail.example.net] fav",
      "Shared router|admin|r0uter!|http://192.168.1.1||Shared logins| tags fields",
      "Wifi note||||SSID home / key abc|Home| tags fields",
      "Visa|||||| tags fields [brand=Visa] [cardholderName=Alice Doe] [code=123 hidden] [expMonth=12] "
      "[expYear=2030] [number=4111111111111111 hidden]",
      "Passport|||||| tags fields [address1=1 Main St] [firstName=Alice] [passportNumber=X1234567 hidden] "
      "[ssn=123-45-6789 hidden] [title=Ms] fav",
      "Deploy key|||||| tags fields [keyFingerprint=SHA256:abc] [privateKey=-----BEGIN OPENSSH PRIVATE "
      "KEY-----\nb3Blbn\n-----END OPENSSH PRIVATE KEY----- hidden] [publicKey=ssh-ed25519 AAAAC3Nz]",
  };
  EXPECT_EQ(r.entries(), expected);
  EXPECT_EQ(r.h.hooks().back(), "window.__vaultChanged && window.__vaultChanged()");

  // Again: every named item updates the entry it made; nothing is added.
  std::vector<std::uint64_t> created = r.h.core->with_state([](std::optional<UnlockedVault>& s) {
    std::vector<std::uint64_t> c;
    for (auto& e : s->entries) c.push_back(e.created);
    return c;
  });
  // The clock moves so that a refreshed updated time can be told from the time of the first
  // import.
  r.h.now_ms += 5000;
  a = r.import(fixture("bitwarden_export.json"));
  EXPECT_EQ(a.json, counts(0, 6, 1, 4));
  // The same list again shows that updating does not append the tags, fields or extra addresses a
  // second time.
  EXPECT_EQ(r.entries(), expected);
  r.h.core->with_state([&](std::optional<UnlockedVault>& s) {
    for (std::size_t i = 0; i < s->entries.size(); ++i) {
      // Comparing by index relies on the update leaving the entries in their places, which the
      // list comparison above has checked.
      EXPECT_EQ(s->entries[i].created, created[i]);
      EXPECT_EQ(s->entries[i].updated, r.h.now_ms.load());
    }
  });
  // And it is in the file.
  r.h.core->lock_vault();
  // The lock drops the entries held in memory, so what is listed after this unlock has been read
  // back from the saved file.
  ASSERT_TRUE(r.call("vault_unlock", std::string(R"({"password":")") + testing::kTestPassword + "\"}").ok);
  EXPECT_EQ(r.entries(), expected);
}

TEST(VaultImport, CsvFilesOfOtherManagersAndBrowsers) {
  struct Case {
    const char* file;
    // Counts are per row, not per entry. The three rows of browser.csv make two entries: one row
    // matches an entry made earlier in the same import, giving 2 added and 1 updated, and the
    // second import counts 3 updated.
    std::string first, second;  // counts of the first and the second import
    std::vector<std::string> entries;
  } cases[] = {
      {"bitwarden.csv", counts(3, 0, 0, 1), counts(0, 3, 0, 1),
       {"Forum|bob|f0rum-pw|https://forum.example.org|line one\nline two|Social|JBFHX9CSUMMI2IFV tags fields "
        "[Color=blue] [PIN=1234] fav",
        "Shopping list||||milk|| tags fields", "VPN|bob|vp,n\"pw|https://vpn.example.com||Work| tags fields"}},
      {"browser.csv", counts(2, 1, 0, 0), counts(0, 3, 0, 0),
       {"Example|carol|ex-Pa55-new|https://example.com/login|saved by the browser|| tags fields",
        "Other site||0ther|https://other.example.org||| tags fields"}},
      {"keepassxc.csv", counts(2, 0, 0, 0), counts(0, 2, 0, 0),
       {"Gmail|dave@gmail.com|gm-pw-1|https://mail.google.com|recovery codes\nin the safe|Root/Email| tags fields",
        "Bank|dave|b4nk|https://bank.example.com||Root/Banking|otpauth://totp/Bank?secret=GEZDGNBVGY3TQOJQ tags "
        "fields"}},
      {"lastpass.csv", counts(2, 0, 0, 0), counts(0, 2, 0, 0),
       {"Shop|erin|sh0p|https://shop.example.com||Shopping| tags fields fav",
        "Secure note|||http://sn||Notes| tags fields"}},
      {"onepassword.csv", counts(2, 0, 0, 0), counts(0, 2, 0, 0),
       {"Cloud|frank|cl0ud|https://cloud.example.com||| tags [work] [backup] fields fav",
        "Game|frank|g4me|https://game.example.com|fun|| tags fields"}},
  };
  for (const auto& c : cases) {
    // A new vault for each file, as entries left by the previous one could turn additions into
    // updates.
    ImportRows r;
    auto a = r.import(fixture(c.file));
    EXPECT_EQ(a.json, c.first) << c.file;
    EXPECT_EQ(r.entries(), c.entries) << c.file;
    a = r.import(fixture(c.file));
    EXPECT_EQ(a.json, c.second) << c.file;
    EXPECT_EQ(r.entries(), c.entries) << c.file;
  }
  ImportRows r;
  EXPECT_EQ(r.import(fixture("no_title.csv")).json, testing::quoted("认不出这个 CSV 的表头"));
  EXPECT_EQ(r.import(fixture("bitwarden_encrypted.json")).json,
            testing::quoted("这是 Bitwarden 的加密导出，先在 Bitwarden 里导出成未加密的 JSON 或 CSV"));
  // Both refused files went into this one vault, so a single check covers them.
  EXPECT_TRUE(r.entries().empty());
}

TEST(VaultImport, FormatIsTakenFromTheContent) {
  const std::string unknown = testing::quoted("认不出这个文件");
  const std::string encrypted = testing::quoted("这是 Bitwarden 的加密导出，先在 Bitwarden 里导出成未加密的 JSON 或 CSV");
  // The outcome hangs on the items member: data without items is taken for an encrypted export,
  // while data beside an items list is read normally. An object with neither is refused here
  // although the reader itself accepts it.
  struct Case {
    std::string text;
    std::string answer;
  } cases[] = {
      {"\xEF\xBB\xBF \n{\"items\":[{\"name\":\"A\"}]}", counts(1, 0, 0, 0)},
      {"\xE3\x80\x80{\"items\":[]}", unknown},  // U+3000: taken for JSON, refused by its reader
      {"{\"entries\":[]}", unknown},
      {"{}", unknown},
      {"{\"encrypted\":true,\"items\":[]}", encrypted},
      {"{\"data\":\"abc\"}", encrypted},
      {"{\"data\":\"abc\",\"items\":[]}", counts(0, 0, 0, 0)},
      {"{\"items\":[]}", counts(0, 0, 0, 0)},
      {"{\"items\":[]} x", unknown},
      {"\xEF\xBB\xBFname,password\nT,p\n", counts(1, 0, 0, 0)},
      {"", testing::quoted("这个文件是空的")},
      {"\xEF\xBB\xBF", testing::quoted("这个文件是空的")},
  };
  for (const auto& c : cases) {
    ImportRows r;
    // Setting up the vault may already have called hooks, so only the difference made by the
    // import is checked.
    const std::size_t hooks = r.h.hooks().size();
    EXPECT_EQ(r.import_text(c.text).json, c.answer) << c.text;
    // An empty export is still saved and announced; a refusal changes nothing.
    bool ok = c.answer.front() == '{';
    // A counts answer begins with a brace and an error with a quotation mark, so the first
    // character of the expected text tells whether one more hook is due.
    EXPECT_EQ(r.h.hooks().size(), hooks + (ok ? 1 : 0)) << c.text;
  }
  // A CSV file named .json is read as CSV, and an export named .csv as JSON.
  ImportRows r;
  auto json_named = r.h.dir.path() / "a.json";
  std::ofstream(json_named) << "name,password\nX,p\n";
  EXPECT_EQ(r.import(json_named.string()).json, counts(1, 0, 0, 0));
  auto csv_named = r.h.dir.path() / "b.csv";
  std::ofstream(csv_named) << R"({"items":[{"name":"Y"}]})";
  // Both files go into the same vault; the titles X and Y differ, so the second is an addition as
  // well.
  EXPECT_EQ(r.import(csv_named.string()).json, counts(1, 0, 0, 0));
}

TEST(VaultImport, UnreadableFilesAndALockedVault) {
  ImportRows r;
  EXPECT_EQ(r.import((r.h.dir.path() / "missing.csv").string()).json,
            testing::quoted("读文件失败：No such file or directory (os error 2)"));
  // The byte E9 opens a three-byte UTF-8 sequence, but a comma follows, so the text is invalid.
  // The whole file is refused rather than the one row.
  EXPECT_EQ(r.import_text("name,password\nCaf\xE9,p\n").json,
            testing::quoted("读文件失败：stream did not contain valid UTF-8"));
  // The brackets balance, so the refusal comes from their depth alone: 200 levels inside a card
  // are over the reader's nesting limit.
  EXPECT_EQ(r.import_text("{\"items\":[{\"card\":" + std::string(200, '[') + std::string(200, ']') + "}]}").json,
            testing::quoted("认不出这个文件"));
  EXPECT_FALSE(r.call("vault_import", R"({"path":"x"})").ok);
  EXPECT_TRUE(r.entries().empty());
  r.h.core->lock_vault();
  // This file imports without trouble into an open vault, so the lock is the only cause of the
  // refusal.
  EXPECT_EQ(r.import(fixture("browser.csv")).json, testing::quoted("已锁定"));
}

TEST(VaultImport, MergeRules) {
  ImportRows r;
  // Existing: a favourite login with a note and tags, and a login named Visa.
  ASSERT_TRUE(r.import_text("name,username,password,note,tags,fav,url\n"
                            "Mail,me,old,keep this,a|b,1,https://old\n"
                            "Visa,,card-login-pw,,,,\n")
                  .ok);
  // The lambda returns the list by value, so this copy keeps the old ids and times while the
  // import changes the entries themselves.
  const auto before = r.h.core->with_state([](std::optional<UnlockedVault>& s) { return s->entries; });
  r.h.now_ms += 1000;
  // Empty members leave the entry's own; fav false keeps a favourite.
  EXPECT_EQ(r.import_text("name,username,password,note,tags,fav,url\n Mail ,me,,,,0,https://new\n").json,
            counts(0, 1, 0, 0));
  r.h.core->with_state([&](std::optional<UnlockedVault>& s) {
    const Entry& e = s->entries[0];
    // The row's title " Mail " was trimmed to find this entry by title and user name. Only the url
    // had a new value; the empty password, note and tags cells left "old", "keep this" and both
    // tags in place.
    EXPECT_EQ(plain(e), "Mail|me|old|https://new|keep this|| tags [a] [b] fields fav");
    EXPECT_EQ(e.id, before[0].id);
    EXPECT_EQ(e.created, before[0].created);
    EXPECT_EQ(e.updated, r.h.now_ms.load());
  });
  // A card named Visa does not match the login named Visa that has a password.
  EXPECT_EQ(r.import_text(R"({"items":[{"type":3,"name":"Visa","card":{"number":"4111","code":"1"}}]})").json,
            counts(1, 0, 0, 1));
  // The card now finds the entry it made a moment ago, so the password of the login is what kept
  // the two apart, not the title.
  EXPECT_EQ(r.import_text(R"({"items":[{"type":3,"name":"Visa","card":{"number":"4111","code":"1"}}]})").json,
            counts(0, 1, 0, 1));
  // A note row with a user name never matches: added every time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(r.import_text("name,username,password,type\nMemo,someone,,note\n").json, counts(1, 0, 0, 1));
  // An entry whose stored title ends in a space is not matched by the trimmed title.
  r.h.core->with_state([](std::optional<UnlockedVault>& s) { s->entries[0].title = secret("Mail "); });
  EXPECT_EQ(r.import_text("name,username,password\nMail,me,x\n").json, counts(1, 0, 0, 0));
  // The six are the edited Mail, the Visa login, the Visa card, two Memo notes and the new Mail.
  EXPECT_EQ(r.entries().size(), 6u);

  // replace with a file of no records empties the vault, and says all zeros.
  EXPECT_EQ(r.import_text("name,password\n", true).json, counts(0, 0, 0, 0));
  // No member of the answer reports removals: six entries are gone although every count is 0.
  EXPECT_TRUE(r.entries().empty());
  // A refused file leaves the list as it was, replace or not.
  ASSERT_TRUE(r.import_text("name,password\nA,1\n").ok);
  // This header has no title column, so the file is refused. With replace set, that refusal has to
  // come before the old entries are dropped.
  EXPECT_FALSE(r.import_text("url,password\nA,1\n", true).ok);
  EXPECT_EQ(r.entries().size(), 1u);
}

}  // namespace
}  // namespace tavix::vault

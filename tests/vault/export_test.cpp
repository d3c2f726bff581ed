// The CSV export through its row: golden bytes for the cell rules, the
// file's mode (a new owner-only file, whatever was at the path), the
// confirmation and lock refusals, export then import, and the file dialogs
// of vault_pick_file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pickers/pickers.h"
#include "rows_support.h"
#include "vault/import_export.h"

namespace tavix::vault {
namespace {

using testing::Answer;
using testing::SecretRows;

// The text starts with the UTF-8 byte order mark. A hex escape in C++ runs on through every hex
// digit, and it ends here only because "n" is not one; a first column starting with a to f would
// need the literal split after the mark.
constexpr std::string_view kHeader = "\xEF\xBB\xBFname,url,username,password,note,group,tags,totp,fav,fields\r\n";

// Fills every member that has a column, with a comma, quotes, a line break and an empty field
// value among them. Apart from the hidden mark, everything in it survives an export and import,
// and the round trip below relies on that.
Entry full_entry() {
  Entry e = testing::make_entry("id-1", "Mail", 7, true);
  e.url = secret("https://mail.example.com");
  e.username = secret("me");
  // The comma and the quotes force quoting here; the "Spaced" case below shows that a leading
  // blank alone does not.
  e.password = secret(" lead,\"q\"");
  e.note = secret("line 1\nline 2");
  e.group = secret("Work");
  e.tags = {secret("a"), secret("b c")};
  e.totp = secret("JBSWY3DP");
  e.fields.push_back(Field{secret("PIN"), secret("1234"), true});
  e.fields.push_back(Field{secret("Q"), secret("x\"y"), false});
  e.fields.push_back(Field{secret("Empty"), secret(""), false});
  return e;
}

std::string file_text(const std::filesystem::path& p) { return testing::read_text(p); }

TEST(VaultExport, GoldenBytes) {
  struct Case {
    const char* what;
    EntryList entries;
    std::string body;
  };
  Entry bare = testing::make_entry("id-2", "Bare");
  Entry spaced = testing::make_entry("id-3", "Spaced");
  spaced.password = secret(" leading space");
  Entry comma = testing::make_entry("id-4", "Comma");
  comma.password = secret("a,b");
  // Quotes double inside a quoted cell, tags are joined with "|", the favourite mark is 1 or
  // nothing, and each custom field takes a line as "name: value". Breaks inside a cell are a bare
  // \n while rows end in \r\n. A title alone is followed by nine commas, which keeps the ten
  // columns.
  Case cases[] = {
      {"empty vault", {}, ""},
      {"every member",
       {full_entry()},
       "Mail,https://mail.example.com,me,\" lead,\"\"q\"\"\",\"line 1\nline 2\",Work,a|b c,JBSWY3DP,1,"
       "\"PIN: 1234\nQ: x\"\"y\nEmpty: \"\r\n"},
      {"nothing but a title", {bare}, "Bare,,,,,,,,,\r\n"},
      {"a blank kept unquoted", {spaced}, "Spaced,,, leading space,,,,,,\r\n"},
      {"a comma", {comma}, "Comma,,,\"a,b\",,,,,,\r\n"},
      {"stored order", {comma, bare}, "Comma,,,\"a,b\",,,,,,\r\nBare,,,,,,,,,\r\n"},
  };
  for (auto& c : cases) {
    SecretString out = export_vault_csv(c.entries);
    EXPECT_EQ(std::string(view(out)), std::string(kHeader) + c.body) << c.what;
  }
}

// Calls the export row with the confirmation given unless a test withholds it. The vault starts
// without entries and locked; each test makes its own.
struct ExportRows : SecretRows {
  Answer export_to(const std::filesystem::path& p, bool confirm = true) {
    return call("vault_export_csv",
                "{\"path\":" + testing::quoted(p.string()) + ",\"confirm\":" + (confirm ? "true" : "false") + "}");
  }
};

TEST(VaultExport, WritesANewOwnerOnlyFileWhateverWasThere) {
  ExportRows r;
  // The vault is still locked, yet the first answer is about the confirmation, so that check comes
  // before the lock check. Neither refusal may leave a file behind.
  EXPECT_EQ(r.export_to(r.h.dir.path() / "x.csv", false).json, testing::quoted("导出会把密码写成明文，需要确认"));
  EXPECT_EQ(r.export_to(r.h.dir.path() / "x.csv").json, testing::quoted("已锁定"));
  EXPECT_FALSE(std::filesystem::exists(r.h.dir.path() / "x.csv"));
  EntryList entries;
  entries.push_back(full_entry());
  r.h.make_cheap_vault(std::move(entries));

  const auto fresh = r.h.dir.path() / "fresh";  // no extension needed, none added
  auto a = r.export_to(fresh);
  ASSERT_TRUE(a.ok) << a.json;
  // The answer is the number of entries written.
  EXPECT_EQ(a.json, "1");
  EXPECT_EQ(tavix::testing::file_mode(fresh), 0600u);
  EXPECT_EQ(file_text(fresh), std::string(view(export_vault_csv(r.h.core->with_state(
                                  [](std::optional<UnlockedVault>& s) { return s->entries; })))));

  // A file readable by all: replaced by a new owner-only file, so a reader
  // that opened the old one before the export sees none of the passwords.
  const auto existing = r.h.dir.path() / "old.csv";
  // Much longer than the export, so writing over it without cutting it short would leave a tail of
  // "z" behind the new text.
  std::ofstream(existing) << std::string(10000, 'z');
  ::chmod(existing.c_str(), 0644);
  // Opened before the export and read only after it. On POSIX an open file stays with its old
  // contents when another file takes its name, so reading the full run of "z" proves a replacement
  // and not a rewrite in place.
  std::ifstream held(existing);
  ASSERT_TRUE(r.export_to(existing).ok);
  EXPECT_EQ(tavix::testing::file_mode(existing), 0600u);
  EXPECT_EQ(file_text(existing), file_text(fresh)) << "the whole text, none of the old bytes";
  std::string old_bytes((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old_bytes, std::string(10000, 'z'));

  // A symbolic link planted at the path is replaced, never followed: the
  // passwords do not land where the link pointed.
  const auto elsewhere = r.h.dir.path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "keep me";
  ::chmod(elsewhere.c_str(), 0644);
  const auto link = r.h.dir.path() / "link.csv";
  std::filesystem::create_symlink(elsewhere, link);
  ASSERT_TRUE(r.export_to(link).ok);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(tavix::testing::file_mode(link), 0600u);
  EXPECT_EQ(file_text(link), file_text(fresh));
  EXPECT_EQ(file_text(elsewhere), "keep me");
  EXPECT_EQ(tavix::testing::file_mode(elsewhere), 0644u);
  // No temporary file is left beside any of them.
  int names = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(r.h.dir.path())) ++names;
  EXPECT_EQ(names, 5) << "cfg, fresh, old.csv, elsewhere.txt, link.csv";

  // Missing folders are not created; the system's own error text follows the fixed prefix.
  a = r.export_to(r.h.dir.path() / "no such folder" / "x.csv");
  EXPECT_EQ(a.json, testing::quoted("写文件失败：No such file or directory (os error 2)"));
}

// Export then import into an empty vault: the same entries except the
// documented losses (hidden marks, a field value over several lines, a
// tag holding "|", blanks around user names, empty titles, ids and times).
TEST(VaultExport, ExportThenImportKeepsTheEntries) {
  ExportRows r;
  EntryList entries;
  entries.push_back(full_entry());
  Entry lossy = testing::make_entry("id-9", "Lossy");
  lossy.username = secret(" padded ");
  lossy.tags = {secret("x|y")};
  lossy.fields.push_back(Field{secret("Multi"), secret("one\ntwo"), true});
  entries.push_back(lossy);
  entries.push_back(testing::make_entry("id-10", ""));
  r.h.make_cheap_vault(std::move(entries));
  const auto path = r.h.dir.path() / "out.csv";
  ASSERT_TRUE(r.export_to(path).ok);
  // The third entry has an empty title and is the one skipped. With replace set, the three entries
  // the vault already held are dropped first, which is why exactly two are left below.
  EXPECT_EQ(r.call("vault_import", "{\"path\":" + testing::quoted(path.string()) + ",\"replace\":true}").json,
            "{\"added\":2,\"updated\":0,\"skipped\":1,\"nonLogin\":0}");
  r.h.core->with_state([](std::optional<UnlockedVault>& s) {
    ASSERT_EQ(s->entries.size(), 2u);
    Entry want = full_entry();
    // The CSV has no place for the hidden mark, so every imported field comes back plain.
    for (Field& f : want.fields) f.hidden = false;
    Entry& got = s->entries[0];
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.url, want.url);
    EXPECT_EQ(got.username, want.username);
    EXPECT_EQ(got.password, want.password);
    EXPECT_EQ(got.note, want.note);
    EXPECT_EQ(got.group, want.group);
    EXPECT_EQ(got.tags, want.tags);
    EXPECT_EQ(got.totp, want.totp);
    EXPECT_EQ(got.fav, want.fav);
    EXPECT_EQ(got.fields, want.fields);
    Entry& l = s->entries[1];
    EXPECT_EQ(view(l.username), "padded");
    // "|" is the joiner between tags, so a tag that contains it comes back as two.
    EXPECT_EQ(l.tags, (TagList{secret("x"), secret("y")}));
    // The cell holds "Multi: one" and "two" on separate lines. Each line is read as a field of its
    // own, so "two" becomes a name with an empty value.
    EXPECT_EQ(l.fields, (FieldList{Field{secret("Multi"), secret("one"), false}, Field{secret("two"), secret(""), false}}));
  });
}

TEST(VaultPickFile, ExportSavesAnythingElseOpens) {
  testing::Harness h;  // the "vault" window exists
  pickers::FakePicker picker;
  platform::TaskRuntime runtime;
  tavix::testing::WiringRig rig;
  kernel::AppHandle app{&h.shell, nullptr, &runtime};
  auto w = rig.wiring(app);
  install(w, *h.core, &picker);
  kernel::Dispatcher d(rig.commands, app);

  const auto existing = h.dir.path() / "in.csv";
  std::ofstream(existing) << "x";
  // One answer for each dialog, taken in order; nullopt is a dialog that the user cancelled.
  picker.answers = {h.dir.path() / "out.csv", existing, std::nullopt};
  EXPECT_EQ(testing::call_row(d, "vault_pick_file", R"({"kind":"export"})").json,
            nlohmann::json((h.dir.path() / "out.csv").string()).dump());
  // The kind is matched by exact case, so "EXPORT" is not an export and gets the open dialog with
  // the second answer.
  EXPECT_EQ(testing::call_row(d, "vault_pick_file", R"({"kind":"EXPORT"})").json, nlohmann::json(existing.string()).dump());
  // A cancelled dialog is answered with null and not with an error.
  EXPECT_EQ(testing::call_row(d, "vault_pick_file", R"({"kind":"import"})").json, "null");
  ASSERT_EQ(picker.shown.size(), 3u);
  // Overwriting is confirmed in the dialog itself, which matters because the export row replaces
  // whatever stands at the path.
  const auto& save = picker.shown[0];
  EXPECT_TRUE(save.save);
  EXPECT_EQ(save.proposed_name, "密码库.csv");
  EXPECT_EQ(save.default_ext, "csv");
  EXPECT_TRUE(save.confirm_overwrite);
  EXPECT_FALSE(save.filter.has_value());
  EXPECT_EQ(save.owner, "vault");
  // Both other kinds must show the same open dialog, down to its title and filter.
  for (std::size_t i : {1u, 2u}) {
    const auto& open = picker.shown[i];
    EXPECT_FALSE(open.save);
    EXPECT_EQ(open.title, "导入口令库");
    ASSERT_TRUE(open.filter.has_value());
    EXPECT_EQ(open.filter->name, "CSV / JSON 文件");
    EXPECT_EQ(open.filter->spec, "*.csv;*.json");
  }
  // The vault is neither asked nor touched.
  EXPECT_EQ(h.core->last_activity(), 0u);
}

}  // namespace
}  // namespace tavix::vault

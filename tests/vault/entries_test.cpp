// The entry commands and the list rows, checked in memory and in the file.
#include <gtest/gtest.h>

#include <tuple>

#include <nlohmann/json.hpp>

#include "support.h"
#include "url/url.h"

namespace tavix::vault {
namespace {
namespace fs = std::filesystem;
using testing::Harness;
using testing::kTestPassword;
using testing::make_entry;

// The host through the full address parser alone: what entry_host's quick
// path for plain web addresses must agree with.
std::string host_by_full_parse(std::string_view url) {
  auto parsed = tavix::url::parse(url);
  if (parsed.ok() && parsed->has_host()) return parsed->hostname;
  return std::string(url);
}

// Unlocks again and hands back the entries that the unlock read, so a test can compare what was
// written with what memory holds. A failed unlock is recorded as a test failure and gives an empty
// list.
EntryList reopen(Harness& h) {
  auto opened = h.core->unlock_vault(kTestPassword);
  EXPECT_TRUE(opened.ok()) << opened.error();
  return opened.ok() ? std::move(opened->entries) : EntryList{};
}

TEST(VaultEntries, SaveDeleteFavouriteAndReopen) {
  Harness h;
  h.make_cheap_vault();
  h.hooks();
  // Every stamp below is checked against this start. The clock moves by 5, 100 and 1 ms, so the
  // update is stamped t0 + 105 and the favourite mark t0 + 106.
  const std::uint64_t t0 = h.now_ms;

  EntryInput in;
  in.title = secret("  Mail  ");
  in.password = secret("s3cret");
  // The group loses Unicode blanks at both ends, here a no-break space and an ideographic space,
  // whereas the title above keeps its blanks.
  in.group = secret("\u00a0Work\u3000");
  // Tags are trimmed, blank ones are dropped, and only equal neighbours are merged. The five
  // become a, a, b, a once trimmed and stripped of the blank one, then a, b, a; the last "a" stays
  // because "b" stands between.
  for (const char* t : {" a ", "", "a", "b", "a"}) in.tags.push_back(secret(t));
  // A field goes only when its name is blank and its value is truly empty. One blank counts as a
  // value, so the next field is kept, and values are stored untrimmed.
  in.fields.push_back(Field{secret("  "), secret(""), false});     // dropped
  in.fields.push_back(Field{secret(""), secret(" "), false});       // kept as is
  in.fields.push_back(Field{secret(" PIN "), secret(" 12 "), true});  // name trimmed
  auto id1 = h.core->vault_save(in);
  ASSERT_TRUE(id1.ok()) << id1.error();
  // Only the first 11 characters are compared, with an id formatted from the same clock value; the
  // rest of the id need not match.
  EXPECT_TRUE(id1->starts_with(format_entry_id(t0, 0).substr(0, 11)));

  h.now_ms += 5;
  EntryInput second;
  second.title = secret("Bank");
  auto id2 = h.core->vault_save(second);
  ASSERT_TRUE(id2.ok());
  EXPECT_NE(*id1, *id2);
  EXPECT_EQ(h.hooks().size(), 2u);

  EntryList onfile = reopen(h);
  ASSERT_EQ(onfile.size(), 2u);
  const Entry& m = onfile[0];
  EXPECT_EQ(view(m.id), *id1);
  EXPECT_EQ(view(m.title), "  Mail  ");
  EXPECT_EQ(view(m.group), "Work");
  ASSERT_EQ(m.tags.size(), 3u);
  EXPECT_EQ(view(m.tags[0]), "a");
  EXPECT_EQ(view(m.tags[1]), "b");
  EXPECT_EQ(view(m.tags[2]), "a");
  ASSERT_EQ(m.fields.size(), 2u);
  EXPECT_EQ(view(m.fields[0].value), " ");
  EXPECT_EQ(view(m.fields[1].name), "PIN");
  EXPECT_EQ(view(m.fields[1].value), " 12 ");
  EXPECT_EQ(m.created, t0);
  EXPECT_EQ(m.updated, t0);
  EXPECT_EQ(view(onfile[1].title), "Bank");

  // An update replaces every member but id and created.
  h.now_ms += 100;
  // Only the id and title are set. A save replaces the entry and does not merge into it, so the
  // password, tags and fields left out here are expected to be empty afterwards.
  EntryInput upd;
  upd.id = secret(*id1);
  upd.title = secret("Mail 2");
  auto same = h.core->vault_save(upd);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, *id1);
  auto got = h.core->vault_get(*id1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(view(got->title), "Mail 2");
  EXPECT_TRUE(got->password.empty());
  EXPECT_TRUE(got->tags.empty());
  EXPECT_TRUE(got->fields.empty());
  EXPECT_EQ(got->created, t0);
  EXPECT_EQ(got->updated, t0 + 105);

  // Favourite: restamps even when unchanged, and writes the file.
  h.now_ms += 1;
  ASSERT_TRUE(h.core->vault_set_fav(*id2, false).ok());
  EXPECT_EQ(reopen(h)[1].updated, t0 + 106);
  ASSERT_TRUE(h.core->vault_set_fav(*id2, true).ok());
  EXPECT_TRUE(reopen(h)[1].fav);

  // Order on file is the list order: the update stayed in place.
  ASSERT_TRUE(h.core->vault_delete(*id1).ok());
  onfile = reopen(h);
  ASSERT_EQ(onfile.size(), 1u);
  EXPECT_EQ(view(onfile[0].id), *id2);
  // Two new entries, one update, two favourite marks and one delete make six. The hook is called
  // once per written change, and reopening the file adds none.
  EXPECT_EQ(h.hooks().size(), 6u);
}

TEST(VaultEntries, UnknownIdsAndLockedVault) {
  Harness h;
  EntryList list;
  // The same id stands twice with another entry between, which tells "first match" from "every
  // match" and shows that the delete spares the neighbour.
  list.push_back(make_entry("dup", "one"));
  list.push_back(make_entry("x", "keep"));
  list.push_back(make_entry("dup", "two"));
  h.make_cheap_vault(std::move(list));
  const std::string before = testing::read_text(h.vault_file());

  EntryInput in;
  // A blank id is neither trimmed away nor taken as absent: it is looked up and not found. Only
  // the saves that set no id at all add an entry.
  in.id = secret("  ");
  EXPECT_EQ(h.core->vault_save(in).error(), "条目不存在");
  EXPECT_EQ(h.core->vault_delete("nope").error(), "条目不存在");
  EXPECT_EQ(h.core->vault_set_fav("nope", true).error(), "条目不存在");
  EXPECT_EQ(h.core->vault_get("nope").error(), "条目不存在");
  EXPECT_EQ(testing::read_text(h.vault_file()), before);
  EXPECT_TRUE(h.hooks().empty());

  // Get and update act on the first match; delete removes every match.
  EXPECT_EQ(view(h.core->vault_get("dup")->title), "one");
  ASSERT_TRUE(h.core->vault_delete("dup").ok());
  EntryList left = reopen(h);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(view(left[0].title), "keep");

  // This save carries no id and so needs no lookup, yet the lock refuses it like the others; reads
  // are refused with the same text.
  h.core->lock_vault();
  EXPECT_EQ(h.core->vault_save(EntryInput{}).error(), "已锁定");
  EXPECT_EQ(h.core->vault_delete("x").error(), "已锁定");
  EXPECT_EQ(h.core->vault_set_fav("x", true).error(), "已锁定");
  EXPECT_EQ(h.core->vault_get("x").error(), "已锁定");
  EXPECT_EQ(h.core->vault_rows("", "", false).error(), "已锁定");
}

TEST(VaultEntries, FailedWriteKeepsTheChangeInMemory) {
  Harness h;
  h.make_cheap_vault({make_entry("a", "old")});
  const std::string before = testing::read_text(h.vault_file());
  // A directory now holds the name that the save uses for its temporary file. Opening that name
  // for writing fails, so the error path runs without touching the real file.
  fs::create_directories(h.dir.path() / "cfg" / "vault.json.tmp");
  h.hooks();
  EntryInput in;
  in.id = secret("a");
  in.title = secret("new");
  auto r = h.core->vault_save(in);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("写口令库失败：")) << r.error();
  // Memory and file now differ: the new title is held in memory while the file keeps its old
  // bytes. The hook stays silent because nothing was written.
  EXPECT_EQ(view(h.core->vault_get("a")->title), "new");
  EXPECT_EQ(testing::read_text(h.vault_file()), before);
  EXPECT_TRUE(h.hooks().empty());
}

// ---- rows ----

struct RowsFixture : ::testing::Test {
  Harness h;
  // Reduces a query to the ids in row order, so filter and order can be checked with one
  // comparison. A refused query is recorded as a failure and gives an empty list.
  std::vector<std::string> ids(std::string_view q, std::string_view g, bool fav) {
    auto rows = h.core->vault_rows(q, g, fav);
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> out;
    // EXPECT_TRUE does not stop the function, so the result is checked again before it is
    // dereferenced.
    if (rows.ok())
      for (const VaultRow& r : *rows) out.push_back(plain(r.id));
    return out;
  }
};

TEST_F(RowsFixture, FilterAndOrder) {
  EntryList l;
  // The returned reference points into the vector and is good only until the next push_back, which
  // may move the elements. Each use below therefore ends within its own statement.
  auto add = [&](const char* id, const char* group, std::uint64_t updated, bool fav) -> Entry& {
    l.push_back(make_entry(id, id, updated, fav));
    l.back().group = secret(group);
    return l.back();
  };
  // The text "mail" is placed in a note, a password, a code secret and a hidden field, so one
  // search shows which members are read. The times give ties on purpose: of the five entries after
  // this one, four share the time 20 and must keep list order within their part.
  add("gmail", "Work", 10, false).note = secret("my Gmail account");
  add("bank", "work", 30, true).password = secret("mailpassword");
  add("stuff", "Work stuff", 20, false).totp = secret("JBSWMAILXXX");
  add("spaced", " Work", 20, false).fields.push_back(Field{secret("Pin"), secret("hidden MAIL"), true});
  add("tagged", "", 20, true).tags.push_back(secret("ΣΟΦΟΣ"));
  add("same", "", 20, false);

  h.make_cheap_vault(std::move(l));
  // Favourites first, newest first, ties in list order.
  EXPECT_EQ(ids("", "", false),
            (std::vector<std::string>{"bank", "tagged", "stuff", "spaced", "same", "gmail"}));
  // A query of blanks alone, the ideographic space included, counts as no filter.
  EXPECT_EQ(ids("  \u3000 ", "", false).size(), 6u);
  // Never the password or the code secret; hidden field values yes.
  EXPECT_EQ(ids(" MAIL ", "", false), (std::vector<std::string>{"spaced", "gmail"}));
  // The group must match whole, apart from case, and only the filter is trimmed. "Work" and "work"
  // match, "Work stuff" does not, and neither does the stored " Work" with its leading blank.
  EXPECT_EQ(ids("", " WORK ", false), (std::vector<std::string>{"bank", "gmail"}));
  EXPECT_EQ(ids("", "", true), (std::vector<std::string>{"bank", "tagged"}));
  EXPECT_EQ(ids("", "work", true), (std::vector<std::string>{"bank"}));
  // Full lower-casing, final sigma included, on both sides.
  EXPECT_EQ(ids("σοφος", "", false), (std::vector<std::string>{"tagged"}));
  EXPECT_EQ(ids("ΣΟΦΟΣ", "", false), (std::vector<std::string>{"tagged"}));
  // The query is searched as one piece of text, not word by word: one blank between the words
  // matches the note, while two blanks match nothing.
  EXPECT_EQ(ids("my gmail", "", false), (std::vector<std::string>{"gmail"}));
  EXPECT_TRUE(ids("my  gmail", "", false).empty());

  // A favourite mark restamps, so the entry rises to the top of its part.
  h.now_ms = 1000;
  ASSERT_TRUE(h.core->vault_set_fav("same", false).ok());
  // Place 2 is the first after the two favourites. The stamp of 1000 is newer than every other
  // time in the list.
  EXPECT_EQ(ids("", "", false).at(2), "same");
}

// Pages of the list are slices of the whole list in its order: favourites
// first, newer first, ties in list order, across chunks of the filter.
TEST_F(RowsFixture, PagesAreSlicesOfTheWholeOrder) {
  // Two whole chunks and a remainder, so matches and ties have to be joined across chunk borders
  // and the last chunk is only partly filled.
  const std::size_t n = 2 * kRowsScanChunk + 123;
  EntryList l;
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "e" + std::to_string(i);
    // Few distinct times: many ties, which keep the list order.
    l.push_back(make_entry(id, (i % 3 ? "Mail " : "Bank ") + id, i % 5, i % 7 == 0));
    if (i % 11 == 0) l.back().note = secret("Ärzte " + id);
  }
  h.make_cheap_vault(std::move(l));
  struct Case {
    const char* q;
    bool fav;
  };
  // The cases take in the whole list, a filter on titles, one on notes whose capital umlaut needs
  // lower-casing, favourites alone, and a query with no hits.
  for (const Case& c : {Case{"", false}, Case{"mail", false}, Case{"ärzte", false}, Case{"", true},
                        Case{"no such text", false}}) {
    SCOPED_TRACE(c.q);
    const std::vector<std::string> whole = ids(c.q, "", c.fav);
    // The last row is asked for by size - 1. With no hits that subtraction wraps to the largest
    // number, which serves as one more offset past the end.
    for (std::uint64_t offset : std::vector<std::uint64_t>{0, 1, 99, 4096, whole.size() - 1, 100000}) {
      auto page = h.core->vault_rows_page(c.q, "", c.fav, offset, 100);
      ASSERT_TRUE(page.ok()) << page.error();
      EXPECT_EQ(page->total, whole.size());
      EXPECT_EQ(page->offset, offset);
      std::vector<std::string> got;
      for (const VaultRow& r : page->rows) got.push_back(plain(r.id));
      // The expected slice is clamped at both ends, so an offset past the end expects no rows,
      // although the page must still report the offset as it was asked for.
      const std::size_t from = std::min<std::size_t>(offset, whole.size());
      const std::size_t to = std::min<std::size_t>(from + 100, whole.size());
      EXPECT_EQ(got, std::vector<std::string>(whole.begin() + from, whole.begin() + to)) << offset;
    }
  }
  // The whole order itself: favourites, then newer, then list order.
  const std::vector<std::string> all = ids("", "", false);
  ASSERT_EQ(all.size(), n);
  // Tuples compare from the left: favourites come first because false is less than true, then
  // newer times through 4 minus the time, then list order. e7 gives (false, 2, 7) and e4 gives
  // (true, 0, 4), so e7 leads although e4 is newer.
  auto rank = [&](const std::string& id) {
    std::size_t i = std::stoul(id.substr(1));
    return std::tuple(i % 7 != 0, 4 - i % 5, i);
  };
  // Strictly rising ranks between all neighbours, together with the size checked above, prove that
  // the order is right and that no entry appears twice.
  for (std::size_t k = 1; k < all.size(); ++k) EXPECT_LT(rank(all[k - 1]), rank(all[k])) << k;

  // This matches e3, e30, e33 and further titles of that kind, so the limit of 2 cuts the rows
  // while the total must still count every match.
  auto json = plain(vault_row_page_json(*h.core->vault_rows_page("bank e3", "", false, 0, 2)));
  EXPECT_TRUE(json.starts_with(R"({"total":)")) << json;
  auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["offset"], 0);
  EXPECT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["total"].get<std::uint64_t>(), ids("bank e3", "", false).size());
  h.core->lock_vault();
  EXPECT_EQ(h.core->vault_rows_page("", "", false, 0, 10).error(), "已锁定");
}

TEST_F(RowsFixture, RowsCarryNoSecretAndReadHosts) {
  EntryList l;
  // All entries carry a password and a note that end in the same words, so a single search of the
  // JSON below finds a leak of either.
  auto add = [&](const char* id, const char* url, const char* totp) {
    l.push_back(make_entry(id, "t"));
    l.back().url = secret(url);
    l.back().totp = secret(totp);
    l.back().password = secret("pw-never-shown");
    l.back().note = secret("note-never-shown");
  };
  // Scheme and host are lower-cased, and the user part, port, path and query are dropped, which
  // leaves mail.example.com.
  add("a", "HTTPS://User:pw@Mail.EXAMPLE.com:8443/inbox?q=1", "JBSW");
  // The brackets belong to the host and stay. A code secret made of blanks alone counts as none,
  // so has_totp is expected to be false.
  add("b", "http://[::1]:8080/x", " \t ");
  // Without a scheme this is no absolute address, so the row shows the whole text, path included.
  add("c", "example.com/login", "");
  add("d", "mailto:someone@example.com", "");
  add("e", "", "");
  add("f", "https://bücher.example/", "");
  h.make_cheap_vault(std::move(l));
  auto rows = h.core->vault_rows("", "", false);
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> hosts;
  for (const VaultRow& r : *rows) hosts.push_back(plain(r.host));
  EXPECT_EQ(hosts, (std::vector<std::string>{"mail.example.com", "[::1]", "example.com/login",
                                             "mailto:someone@example.com", "",
                                             "xn--bcher-kva.example"}));
  EXPECT_TRUE((*rows)[0].has_totp);
  EXPECT_FALSE((*rows)[1].has_totp);
  std::string json = plain(vault_rows_json(*rows));
  EXPECT_EQ(json.find("never-shown"), std::string::npos);
  EXPECT_TRUE(json.starts_with(
      R"([{"id":"a","title":"t","username":"","host":"mail.example.com","group":"","tags":[],)"
      R"("fav":false,"hasTotp":true,"updated":0},)"))
      << json;
  EXPECT_EQ(plain(vault_rows_json({})), "[]");
}

}  // namespace
}  // namespace tavix::vault

namespace tavix::vault {
namespace {

// entry_host answers everyday addresses without the full parser; wherever
// it does, the answer must be the parser's.
TEST(VaultEntryHost, ShortcutAgreesWithTheParser) {
  const char* urls[] = {
      "https://example.com", "HTTPS://Mail.Example.COM:8443/inbox?q=1#x", "http://a-b.c/",
      "http://example.com:", "http://example.com:0/", "http://example.com:65535",
      "http://example.com:65536", "http://example.com:123456/", "http://example.com:8x/",
      "http://ex ample.com/", "http://example.com/a b", "http://example.com\\path",
      "http://1.2.3.4/", "http://example.123/", "http://0x7f.1/", "http://a..b/", "http://.a/",
      "http://a./", "http://xn--bcher-kva.example/", "http://XN--bcher-kva.example/",
      "http://bücher.example/", "http://user:pw@example.com/", "http://%41.com/", "http:example.com",
      "http:/example.com", "ftp://example.com/", "https://-lead.example/", "https://a.b-/",
      "https://example.com?x", "https://example.com#f", " https://example.com", "https://",
      "https://:80/", "https://[::1]/", "https://example.com/\t", "https://EXAMPLE.com./x",
      "http://0x7f000001/", "http://0X7F000001:80/x", "http://example.0x1f/", "http://example.0X1F",
      "http://0xg.example/", "http://a.0x/", "http://0x.example/"};
  // This proves agreement only: a mistake shared by both ways would pass. The two checks below
  // therefore pin the answers themselves.
  for (const char* u : urls) EXPECT_EQ(entry_host(u), host_by_full_parse(u)) << u;
  // A host written as one hexadecimal number is an IPv4 address: 7f, 00, 00 and 01 give 127.0.0.1.
  // The quick path must not return the text as it was typed.
  EXPECT_EQ(entry_host("http://0x7f000001/"), "127.0.0.1");
  EXPECT_EQ(entry_host("http://example.0x1f/"), "http://example.0x1f/");  // does not parse
}

}  // namespace
}  // namespace tavix::vault

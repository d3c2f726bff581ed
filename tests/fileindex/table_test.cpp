/*
 * Tests the in-memory table of names directly, without threads or a real file tree, and then its
 * saved byte form. Tables are filled through add calls that take the parent folder's id, then
 * closed with finish_bulk before the first query. Searches are checked against fixed lists and
 * against a plain search of each name, because matches must not run from one stored name into the
 * next. The file test encodes a table, reads it back and damages the bytes in several ways.
 */
#include "fileindex/table.h"

#include <gtest/gtest.h>

#include "fileindex/fold.h"
#include "fileindex/table_file.h"

namespace tavix::fileindex {
namespace {

std::vector<std::string> paths(Table& t, const std::string& q, bool match_path = false, std::uint32_t max = 100) {
  auto a = t.query(parse_query(q), match_path, max);
  std::vector<std::string> out;
  for (const auto& r : a.rows) out.push_back(join_path(r.dir, r.name));
  return out;
}

// The braces hold the folder flag first and the size second. A folder has to be added before its
// contents, since its id is their parent.
Table sample() {
  Table t;
  auto root = t.add_root("/r", {true, 0, 1});
  // Names whose pool bytes sit side by side, one with a folded copy.
  t.add(root, "xab", {false, 1, 1});
  t.add(root, "CDx", {false, 2, 1});
  auto sub = t.add(root, "Sub", {true, 0, 1});
  t.add(sub, "deep.txt", {false, 3, 1});
  t.finish_bulk();
  return t;
}

TEST(Table, PoolSearchKeepsToEachName) {
  Table t = sample();
  // With xab and CDx stored next to each other, the folded bytes could read xabcdx, where bc would
  // match although no name contains it.
  EXPECT_EQ(paths(t, "bc"), std::vector<std::string>{}) << "across two names";
  EXPECT_EQ(paths(t, "abc"), std::vector<std::string>{});
  EXPECT_EQ(paths(t, "cd"), std::vector<std::string>{"/r/CDx"}) << "in the folded copy";
  EXPECT_EQ(paths(t, "CD"), std::vector<std::string>{"/r/CDx"});
  EXPECT_EQ(paths(t, "x"), (std::vector<std::string>{"/r/CDx", "/r/Sub/deep.txt", "/r/xab"})) << "path order";
  EXPECT_EQ(paths(t, "sub deep", true), std::vector<std::string>{"/r/Sub/deep.txt"});
  EXPECT_EQ(paths(t, "r/sub/d"), std::vector<std::string>{"/r/Sub/deep.txt"});
}

TEST(Table, RemovedEntriesAndLaterAdditionsKeepPathOrder) {
  Table t = sample();
  // Removing the folder takes deep.txt with it. These additions come after finish_bulk and still
  // have to appear in path order.
  t.remove(*t.find("/r/Sub"));
  EXPECT_EQ(paths(t, "deep"), std::vector<std::string>{});
  auto root = *t.find("/r");
  t.add(root, "aaa", {false, 0, 0});
  t.add(root, "zzz", {true, 0, 0});
  t.add(*t.find("/r/zzz"), "a-in-zzz", {false, 0, 0});
  EXPECT_EQ(paths(t, "a"), (std::vector<std::string>{"/r/aaa", "/r/xab", "/r/zzz/a-in-zzz"}));
  // The sample has five entries counting the root; two go with Sub and three are added, which
  // leaves 6.
  EXPECT_EQ(t.live(), 6u);
}

// Many names of every length side by side in the pool, some with a folded
// copy, so that matches fall at every place of the pool's blocks, at the
// ends of names, in the unfolded copies and across two names. What each
// query finds is checked against the names themselves.
TEST(Table, PoolSearchOverManyNamesAgreesWithEachName) {
  Table t;
  auto root = t.add_root("/Top ab/Cb", {true, 0, 1});
  std::vector<std::uint32_t> folders{root};
  std::vector<std::pair<std::uint32_t, std::string>> all;  // id, folded path
  const std::vector<std::string> parts = {"a", "ab", "B", "abc", "Ä", "zz", "Photo", "x.y", "bA", "ÖÖa", "ca"};
  // The fixed seed builds the same tree on every run, so a failure can be repeated.
  std::uint32_t seed = 7;
  // Yields 0 to 999. The multiplication may overflow, which for unsigned numbers is a defined
  // wraparound.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000u; };
  for (int i = 0; i < 700; ++i) {
    std::string name;
    for (std::uint32_t k = 0, n = 1 + next() % 6; k < n; ++k) name += parts[next() % parts.size()];
    // No part contains a digit, so the running number makes every name unique.
    name += std::to_string(i);
    std::uint32_t dir = folders[next() % folders.size()];
    bool folder = next() % 5 == 0;
    std::uint32_t id = t.add(dir, name, {folder, 0, 1});
    ASSERT_NE(id, kNoEntry);
    // A new folder can become the parent of later names, so paths grow to different depths.
    if (folder) folders.push_back(id);
  }
  t.finish_bulk();
  for (const char* word : {"a", "b", ".", "_", "ab", "ba", "abc", "cab", "ä", "öa", "photo", "ab1", "zzz", "9", "x.y", "q"}) {
    std::string w = word;
    for (bool match_path : {false, true}) {
      std::uint32_t expect = 0, expect_not = 0;
      for (std::uint32_t id : t.path_order()) {
        // Both sides are folded: the words are already in lower case, so a plain find gives the
        // reference answer.
        std::string subject = match_path ? fold(t.path_of(id)) : fold(t.name_of(id));
        if (subject.find(w) != std::string::npos)
          ++expect;
        else
          ++expect_not;
      }
      // A maximum of 0 asks for no rows, yet total still counts every match.
      EXPECT_EQ(t.query(parse_query(w), match_path, 0).total, expect) << w << (match_path ? " in paths" : "");
      EXPECT_EQ(t.query(parse_query("!" + w), match_path, 0).total, expect_not) << "!" << w;
    }
  }
  // Alternatives and two terms.
  std::uint32_t either = 0, both = 0;
  for (std::uint32_t id : t.path_order()) {
    std::string p = fold(t.path_of(id));
    bool ca = p.find("ca") != std::string::npos, zz = p.find("zz") != std::string::npos;
    either += ca || zz;
    both += ca && zz;
  }
  EXPECT_EQ(t.query(parse_query("ca|zz"), true, 0).total, either);
  EXPECT_EQ(t.query(parse_query("ca zz"), true, 0).total, both);
}

TEST(TableFile, RoundTripAndDamagedFiles) {
  Table t = sample();
  std::string bytes = encode_table(t);
  auto back = decode_table(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(paths(*back, "x"), paths(t, "x"));
  EXPECT_EQ(back->meta(*back->find("/r/Sub/deep.txt")).size, 3);
  // Encoding the decoded table again must give identical bytes, which also covers fields the
  // checks above do not read.
  EXPECT_EQ(encode_table(*back), bytes);

  std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"cut short", bytes.substr(0, bytes.size() - 5)},
      {"a byte more", bytes + "x"},
      {"other magic", "X" + bytes.substr(1)},
  };
  // The first entry after the root names itself as its folder.
  std::string self = bytes;
  // Entries are saved in path order, so CDx follows the root although xab was added first. Going
  // back 22 bytes from its name (1 + 8 + 8 + 1 + 4) reaches the four-byte folder number. Writing
  // 1, 0, 0, 0 there makes entry 1 its own parent, while a valid folder number must be lower than
  // the entry's own.
  std::size_t first_entry = self.find("CDx") - 1 - 8 - 8 - 1 - 4;
  self[first_entry] = 1;
  self[first_entry + 1] = self[first_entry + 2] = self[first_entry + 3] = 0;
  bad.push_back({"a folder that is not earlier", self});
  for (const auto& [what, b] : bad) EXPECT_FALSE(decode_table(b).ok()) << what;
}

}  // namespace
}  // namespace tavix::fileindex

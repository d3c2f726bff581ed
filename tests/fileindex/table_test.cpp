#include "fileindex/table.h"

#include <gtest/gtest.h>

#include "fileindex/table_file.h"

namespace tavix::fileindex {
namespace {

std::vector<std::string> paths(Table& t, const std::string& q, bool match_path = false, std::uint32_t max = 100) {
  auto a = t.query(parse_query(q), match_path, max);
  std::vector<std::string> out;
  for (const auto& r : a.rows) out.push_back(join_path(r.dir, r.name));
  return out;
}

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
  t.remove(*t.find("/r/Sub"));
  EXPECT_EQ(paths(t, "deep"), std::vector<std::string>{});
  auto root = *t.find("/r");
  t.add(root, "aaa", {false, 0, 0});
  t.add(root, "zzz", {true, 0, 0});
  t.add(*t.find("/r/zzz"), "a-in-zzz", {false, 0, 0});
  EXPECT_EQ(paths(t, "a"), (std::vector<std::string>{"/r/aaa", "/r/xab", "/r/zzz/a-in-zzz"}));
  EXPECT_EQ(t.live(), 6u);
}

TEST(TableFile, RoundTripAndDamagedFiles) {
  Table t = sample();
  std::string bytes = encode_table(t);
  auto back = decode_table(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(paths(*back, "x"), paths(t, "x"));
  EXPECT_EQ(back->meta(*back->find("/r/Sub/deep.txt")).size, 3);
  EXPECT_EQ(encode_table(*back), bytes);

  std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"cut short", bytes.substr(0, bytes.size() - 5)},
      {"a byte more", bytes + "x"},
      {"other magic", "X" + bytes.substr(1)},
  };
  // The first entry after the root names itself as its folder.
  std::string self = bytes;
  std::size_t first_entry = self.find("CDx") - 1 - 8 - 8 - 1 - 4;
  self[first_entry] = 1;
  self[first_entry + 1] = self[first_entry + 2] = self[first_entry + 3] = 0;
  bad.push_back({"a folder that is not earlier", self});
  for (const auto& [what, b] : bad) EXPECT_FALSE(decode_table(b).ok()) << what;
}

}  // namespace
}  // namespace tavix::fileindex

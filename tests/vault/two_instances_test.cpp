// Two instances of the program on one vault.json: each is a vault core of
// its own on the same folder, driven through the commands the page sends.
// A save merges what the other wrote since, entry by entry; a file the
// session's key no longer opens is refused and left as it is.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "support.h"

namespace tavix::vault {
namespace {
namespace fs = std::filesystem;
using testing::Harness;
using testing::kTestPassword;
using testing::make_entry;
using testing::read_text;

constexpr const char* kChangedElsewhere =
    "口令库文件已在别处改动，用当前会话的密钥打不开（主密码可能已在另一个窗口修改，或文件已损坏），这次没有保存。请锁定后重新解锁再保存";

// A cheap vault on disk holding x ("X0") and y ("Y0"), and two instances
// on its folder, both unlocked through vault_unlock.
struct TwoInstances {
  Harness h;  // its core is instance A
  std::unique_ptr<VaultCore> b;
  VaultCore& a() { return *h.core; }

  TwoInstances() {
    EntryList entries;
    entries.push_back(make_entry("x", "X0", 1000));
    entries.push_back(make_entry("y", "Y0", 1000));
    h.make_cheap_vault(std::move(entries));
    h.core->lock_vault();
    EXPECT_TRUE(a().vault_unlock(kTestPassword).ok());
    b = std::make_unique<VaultCore>(h.env());
    EXPECT_TRUE(b->vault_unlock(kTestPassword).ok());
  }

  // The file as a third instance opens it: titles, a "*" after a favourite,
  // sorted.
  std::vector<std::string> on_disk() {
    VaultCore c(h.env());
    auto opened = c.unlock_vault(kTestPassword);
    EXPECT_TRUE(opened.ok()) << opened.error();
    std::vector<std::string> out;
    if (!opened.ok()) return out;
    for (const Entry& e : opened->entries) out.push_back(plain(e.title) + (e.fav ? "*" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

EntryInput input(std::string_view id, std::string_view title) {
  EntryInput in;
  in.id = secret(id);
  in.title = secret(title);
  return in;
}

// The issue's own sequence: A saves, B saves after it, both answered; A
// locks and unlocks and finds both.
TEST(VaultTwoInstances, NeitherSaveIsLost) {
  TwoInstances t;
  t.h.advance_secs(1);
  auto from_a = t.a().vault_save(input("", "fromA"));
  ASSERT_TRUE(from_a.ok()) << from_a.error();
  t.h.advance_secs(1);
  auto from_b = t.b->vault_save(input("", "fromB"));
  ASSERT_TRUE(from_b.ok()) << from_b.error();
  t.a().lock_vault();
  ASSERT_TRUE(t.a().vault_unlock(kTestPassword).ok());
  std::vector<std::string> titles;
  t.a().with_state([&](std::optional<UnlockedVault>& s) {
    for (const Entry& e : s->entries) titles.push_back(plain(e.title));
  });
  EXPECT_EQ(titles, (std::vector<std::string>{"X0", "Y0", "fromB", "fromA"}));
  // B's own list took in A's entry when it saved.
  std::size_t in_b = t.b->with_state([](std::optional<UnlockedVault>& s) { return s->entries.size(); });
  EXPECT_EQ(in_b, 4u);
}

// Each row: steps by A and B in turn (each a command with its own save),
// then the file as a third instance opens it.
TEST(VaultTwoInstances, MergeRules) {
  struct Step {
    char who;                  // 'A' or 'B'
    const char* op;            // "save", "delete", "fav"
    const char* id;            // "" for a new entry
    const char* title;         // for save
    std::int64_t clock_secs;   // the wall clock moves by this first (may go back)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"new entries on both sides are kept",
       {{'A', "save", "", "a1", 1}, {'B', "save", "", "b1", 1}, {'A', "save", "", "a2", 1}},
       {"X0", "Y0", "a1", "a2", "b1"}},
      {"an edit survives the other side's save of something else",
       {{'A', "save", "x", "X-A", 1}, {'B', "save", "y", "Y-B", 1}},
       {"X-A", "Y-B"}},
      {"both edit one entry: the later edit wins",
       {{'A', "save", "x", "X-A", 1}, {'B', "save", "x", "X-B", 1}},
       {"X-B", "Y0"}},
      {"both edit one entry: the newer time wins, not the later save",
       {{'A', "save", "x", "X-A", 10}, {'B', "save", "x", "X-B", -5}},
       {"X-A", "Y0"}},
      {"an entry deleted here stays deleted",
       {{'A', "delete", "x", "", 1}, {'B', "save", "y", "Y-B", 1}},
       {"Y-B"}},
      {"deleted here after the other edited it: stays deleted",
       {{'A', "save", "x", "X-A", 1}, {'B', "delete", "x", "", 1}},
       {"Y0"}},
      {"deleted over there and untouched here: stays deleted",
       {{'A', "delete", "x", "", 1}, {'B', "save", "", "b1", 1}, {'A', "save", "", "a1", 1}},
       {"Y0", "a1", "b1"}},
      {"edited here after the other deleted it: the edit is kept",
       {{'A', "delete", "x", "", 1}, {'B', "save", "x", "X-B", 1}},
       {"X-B", "Y0"}},
      {"a favourite mark survives the other side's save",
       {{'A', "fav", "y", "", 1}, {'B', "save", "", "b1", 1}},
       {"X0", "Y0*", "b1"}},
      {"several turns each way",
       {{'A', "save", "", "a1", 1},
        {'B', "fav", "x", "", 1},
        {'A', "save", "y", "Y-A", 1},
        {'B', "delete", "y", "", 1},
        {'A', "save", "", "a2", 1}},
       {"X0*", "a1", "a2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoInstances t;
    for (const Step& s : c.steps) {
      if (s.clock_secs >= 0) t.h.now_ms += std::uint64_t(s.clock_secs) * 1000;
      else t.h.now_ms -= std::uint64_t(-s.clock_secs) * 1000;
      VaultCore& who = s.who == 'A' ? t.a() : *t.b;
      Status st;
      if (std::string_view(s.op) == "save") st = who.vault_save(input(s.id, s.title)).ok() ? Status() : err("save");
      else if (std::string_view(s.op) == "delete") st = who.vault_delete(s.id);
      else st = who.vault_set_fav(s.id, true);
      EXPECT_TRUE(st.ok()) << s.who << " " << s.op << " " << s.id;
    }
    EXPECT_EQ(t.on_disk(), c.want);
  }
}

std::string file_bytes(const fs::path& p) { return read_text(p); }

// A file that the session's key no longer opens is never written over: the
// save answers the refusal, vault.json keeps its bytes, and the change
// stays in the session's memory for a later save.
TEST(VaultTwoInstances, RefusedWhenTheFileNoLongerOpensWithTheKey) {
  struct Case {
    const char* name;
    std::function<void(TwoInstances&)> elsewhere;
  };
  const std::vector<Case> cases = {
      {"the password was changed in the other instance",
       [](TwoInstances& t) {
         ASSERT_TRUE(t.b->vault_change_password(kTestPassword, "another password", "another password").ok());
       }},
      {"a damaged header",
       [](TwoInstances& t) { std::ofstream(t.h.vault_file(), std::ios::trunc) << "{\"version\": 1,"; }},
      {"a flipped byte of the ciphertext",
       [](TwoInstances& t) {
         std::string s = file_bytes(t.h.vault_file());
         std::size_t at = s.find("\"ct\": \"") + 10;
         s[at] = s[at] == 'A' ? 'B' : 'A';
         ::unlink(t.h.vault_file().c_str());  // a new file, as a writer's rename makes
         std::ofstream(t.h.vault_file()) << s;
       }},
      {"a file over the size bound",
       [](TwoInstances& t) {
         ::unlink(t.h.vault_file().c_str());
         std::ofstream(t.h.vault_file()) << "junk";
         ASSERT_EQ(::truncate(t.h.vault_file().c_str(), off_t(kMaxVaultFileBytes) + 1), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoInstances t;
    c.elsewhere(t);
    const std::string before = file_bytes(t.h.vault_file());
    t.h.advance_secs(1);
    auto r = t.a().vault_save(input("", "typed in A"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kChangedElsewhere);
    EXPECT_EQ(file_bytes(t.h.vault_file()), before);
    EXPECT_EQ(t.a().vault_delete("x").error(), kChangedElsewhere);
    EXPECT_EQ(t.a().vault_set_fav("y", true).error(), kChangedElsewhere);
    EXPECT_EQ(file_bytes(t.h.vault_file()), before);
    std::size_t in_a = t.a().with_state([](std::optional<UnlockedVault>& s) { return s->entries.size(); });
    EXPECT_EQ(in_a, 2u) << "Y0 and the typed entry";
  }

  // After the other instance's password change, A's file is B's: the new
  // password opens it with B's entries, and A's own change of password is
  // refused by the file.
  TwoInstances t;
  ASSERT_TRUE(t.b->vault_save(input("", "fromB")).ok());
  ASSERT_TRUE(t.b->vault_change_password(kTestPassword, "another password", "another password").ok());
  const std::string before = file_bytes(t.h.vault_file());
  EXPECT_EQ(t.a().vault_change_password(kTestPassword, "third password", "third password").error(),
            "主密码不正确");
  EXPECT_EQ(file_bytes(t.h.vault_file()), before);
  VaultCore c(t.h.env());
  auto opened = c.unlock_vault("another password");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->entries.size(), 3u);
}

// A password change takes in what the other instance wrote before it seals
// the list with the new key.
TEST(VaultTwoInstances, PasswordChangeKeepsTheOtherInstancesEntries) {
  TwoInstances t;
  t.h.advance_secs(1);
  ASSERT_TRUE(t.b->vault_save(input("", "fromB")).ok());
  ASSERT_TRUE(t.a().vault_change_password(kTestPassword, "new password!", "new password!").ok());
  VaultCore c(t.h.env());
  auto opened = c.unlock_vault("new password!");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->entries.size(), 3u);
  // B's next save finds the new key's file and is refused.
  EXPECT_EQ(t.b->vault_save(input("", "late")).error(), kChangedElsewhere);
}

// vault.json removed by hand while both are unlocked: the next save puts
// the saving session's whole list back (the state "unlocked without
// file"), and the other instance then merges with it as usual.
TEST(VaultTwoInstances, ARemovedFileIsWrittenAgain) {
  TwoInstances t;
  ASSERT_TRUE(fs::remove(t.h.vault_file()));
  t.h.advance_secs(1);
  ASSERT_TRUE(t.a().vault_save(input("", "after removal")).ok());
  EXPECT_EQ(t.on_disk(), (std::vector<std::string>{"X0", "Y0", "after removal"}));
  t.h.advance_secs(1);
  ASSERT_TRUE(t.b->vault_save(input("", "fromB")).ok());
  EXPECT_EQ(t.on_disk(), (std::vector<std::string>{"X0", "Y0", "after removal", "fromB"}));
}

// Two instances create a vault at once: one file, made by one of them; the
// other answers that the vault exists and holds no session.
TEST(VaultTwoInstances, CreatingAtOnceMakesOneVault) {
  Harness h;
  VaultCore b(h.env());
  Status sa, sb;
  std::thread ta([&] { sa = h.core->vault_create("password A!", "password A!"); });
  std::thread tb([&] { sb = b.vault_create("password B!", "password B!"); });
  ta.join();
  tb.join();
  ASSERT_NE(sa.ok(), sb.ok()) << (sa.ok() ? sb.error() : sa.error());
  VaultCore& winner = sa.ok() ? *h.core : b;
  VaultCore& loser = sa.ok() ? b : *h.core;
  EXPECT_EQ((sa.ok() ? sb : sa).error(), "口令库已经存在");
  EXPECT_TRUE(loser.vault_state().locked);
  EXPECT_FALSE(winner.vault_state().locked);
  VaultCore c(h.env());
  EXPECT_TRUE(c.unlock_vault(sa.ok() ? "password A!" : "password B!").ok());
}

long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Hostile files: costs far over the program's own are refused before any
// key is derived, and a huge vault.json is refused from its size without
// its bytes being read into memory.
TEST(VaultHostileFile, CostsAndSizeOverTheBoundsAreDamage) {
  Harness h;
  h.make_cheap_vault();
  std::string text = file_bytes(h.vault_file());
  auto with_costs = [&](std::uint32_t m, std::uint32_t t, std::uint32_t p) {
    std::string s = text;
    auto set = [&](std::string_view name, std::uint32_t v) {
      std::size_t at = s.find(std::string("\"") + std::string(name) + "\": ");
      std::size_t from = s.find(' ', at) + 1, to = s.find(',', from);
      s.replace(from, to - from, std::to_string(v));
    };
    set("mCost", m);
    set("tCost", t);
    set("pCost", p);
    std::ofstream(h.vault_file(), std::ios::trunc) << s;
  };
  // 1 GiB and 16 passes: a minute and a gigabyte per attempt if derived.
  with_costs(1048576, 16, 4);
  const long before = peak_rss_kib();
  EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "口令库文件已损坏");
  with_costs(262144 + 1, 1, 1);
  EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "口令库文件已损坏");
  with_costs(64, 1, 9);
  EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "口令库文件已损坏");

  // 2 GiB of holes: refused from its size. Read whole it would take 2 GiB.
  ::unlink(h.vault_file().c_str());
  std::ofstream(h.vault_file()) << "{";
  ASSERT_EQ(::truncate(h.vault_file().c_str(), off_t(2) << 30), 0);
  h.core->lock_vault();
  EXPECT_EQ(h.core->vault_unlock(kTestPassword).error(), "口令库文件已损坏");
  EXPECT_EQ(h.core->vault_create("password 1234", "password 1234").error(), "口令库文件已损坏");
  // Just over the bound: refused as well; at the bound the header decides.
  ASSERT_EQ(::truncate(h.vault_file().c_str(), off_t(kMaxVaultFileBytes) + 1), 0);
  EXPECT_EQ(h.core->vault_unlock(kTestPassword).error(), "口令库文件已损坏");
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "no costly key and no file read whole";
}

// The program's own costs stay inside the bounds, and a file at each bound
// is taken to the key derivation (the key then does not match).
TEST(VaultHostileFile, CostsAtTheBoundsAreOpened) {
  Harness h;
  h.make_cheap_vault();
  auto j = nlohmann::json::parse(file_bytes(h.vault_file()));
  for (auto [m, t, p] : {std::tuple{kMaxOpenMCost, 1u, 1u}, {64u, kMaxOpenTCost, 1u}, {64u, 1u, kMaxOpenPCost}}) {
    j["mCost"] = m;
    j["tCost"] = t;
    j["pCost"] = p;
    std::ofstream(h.vault_file(), std::ios::trunc) << j.dump(2);
    EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "主密码不正确") << m << " " << t << " " << p;
  }
}

// A vault too large to be opened again is not written: the old file stays.
TEST(VaultHostileFile, AVaultOverTheBoundIsNotSaved) {
  Harness h;
  h.make_cheap_vault();
  const std::string before = file_bytes(h.vault_file());
  h.core->with_state([](std::optional<UnlockedVault>& s) {
    Entry e = make_entry("big", "big");
    e.note = secret(std::string(kMaxVaultFileBytes / 4 * 3, 'n'));
    s->entries.push_back(std::move(e));
  });
  EXPECT_EQ(h.core->save_vault().error(), "口令库太大（超过 64 MiB），没有保存");
  EXPECT_EQ(file_bytes(h.vault_file()), before);
}

}  // namespace
}  // namespace tavix::vault

// vault.json on disk: the golden file, every header failure, saving and
// its safety properties.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support.h"
#include "support/source_paths.h"

namespace tavix::vault {
namespace {
namespace fs = std::filesystem;
using testing::Harness;
using testing::kTestPassword;
using testing::make_entry;
using testing::read_text;

// Opening without an append flag empties the file first, so a shorter text leaves no old bytes
// behind. The stream is a temporary that closes when the statement ends, so the next line of a
// test can read the file back.
void write_text(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}

// A vault sealed beforehand must keep opening. Tests that write and read with the same code would
// still pass if the key derivation, the associated data or the Base64 changed on both sides; this
// one would not.
TEST(VaultGolden, OpensWithTheKnownPasswordAndYieldsItsEntries) {
  Harness h;
  // copy_file creates no folders, so the parent has to be there first.
  fs::create_directories(h.vault_file().parent_path());
  fs::copy_file(fs::path(tavix::testing::fixtures_dir()) / "vault" / "vault.json", h.vault_file());
  auto opened = h.core->unlock_vault("golden vault 口令");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->header.m_cost, 65536u);
  EXPECT_EQ(opened->header.t_cost, 3u);
  EXPECT_EQ(opened->header.p_cost, 4u);
  // Writing the decrypted entries out again and comparing the bytes also pins the writer's member
  // order and escaping.
  EXPECT_EQ(view(write_vault_plaintext(opened->entries)),
            read_text(fs::path(tavix::testing::fixtures_dir()) / "vault" / "vault.plain.json"));
  // A prefix of the real password derives a different key, and the answer is the same as for
  // altered ciphertext.
  EXPECT_EQ(h.core->unlock_vault("golden vault").error(), "主密码不正确");
}

// Each row rewrites one thing in a valid cheap vault and names the answer.
TEST(VaultFileErrors, EveryHeaderFailure) {
  using nlohmann::ordered_json;
  // A row uses either edit or raw. When edit is set, raw is ignored, so its empty string there
  // does not mean an empty file; only the row with a null edit and an empty raw tests that.
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> edit;  // edits the header object
    std::string raw;                          // or replaces the whole text
    const char* error;                        // nullptr: opens
  };
  // The answers follow how far a file gets. An unknown version or kdf is incompatible; bad JSON,
  // Base64, lengths or cost ranges are damage; costs that pass their own bounds but not together
  // (mCost 8 is under 8 × 2 lanes) are illegal parameters; anything that ends in a failed tag
  // check reads as a wrong password. Erasing version and kdf still opens, since the defaults equal
  // the sealed values.
  std::vector<Case> cases = {
      {"intact", [](ordered_json&) {}, "", nullptr},
      {"no version, kdf", [](ordered_json& j) { j.erase("version"); j.erase("kdf"); }, "", nullptr},
      {"version 2", [](ordered_json& j) { j["version"] = 2; }, "", "口令库文件版本不兼容"},
      {"kdf in capitals", [](ordered_json& j) { j["kdf"] = "ARGON2ID"; }, "", "口令库文件版本不兼容"},
      {"kdf argon2i", [](ordered_json& j) { j["kdf"] = "argon2i"; }, "", "口令库文件版本不兼容"},
      {"mCost 0", [](ordered_json& j) { j["mCost"] = 0; }, "", "口令库文件已损坏"},
      {"mCost 2097153", [](ordered_json& j) { j["mCost"] = 2097153; }, "", "口令库文件已损坏"},
      {"mCost over bound", [](ordered_json& j) { j["mCost"] = kMaxOpenMCost + 1; }, "", "口令库文件已损坏"},
      {"tCost 0", [](ordered_json& j) { j["tCost"] = 0; }, "", "口令库文件已损坏"},
      // At the bound the costs are accepted: the key then differs from the file's.
      {"tCost at bound", [](ordered_json& j) { j["tCost"] = kMaxOpenTCost; }, "", "主密码不正确"},
      {"tCost over bound", [](ordered_json& j) { j["tCost"] = kMaxOpenTCost + 1; }, "", "口令库文件已损坏"},
      {"tCost huge", [](ordered_json& j) { j["tCost"] = 4000000000u; }, "", "口令库文件已损坏"},
      {"pCost 0", [](ordered_json& j) { j["pCost"] = 0; }, "", "口令库文件已损坏"},
      {"pCost huge", [](ordered_json& j) { j["pCost"] = 16777215; }, "", "口令库文件已损坏"},
      {"pCost over bound", [](ordered_json& j) { j["pCost"] = kMaxOpenPCost + 1; }, "", "口令库文件已损坏"},
      {"mCost 8 pCost 2", [](ordered_json& j) { j["pCost"] = 2; }, "", "口令库参数不合法"},
      {"tCost edited", [](ordered_json& j) { j["tCost"] = 2; }, "", "主密码不正确"},
      {"salt unpadded",
       [](ordered_json& j) { j["salt"] = j["salt"].get<std::string>().substr(0, 22); }, "",
       "口令库文件已损坏"},
      {"salt 15 bytes", [](ordered_json& j) { j["salt"] = base64_encode(SecretBytes(15, 1)); }, "",
       "口令库文件已损坏"},
      {"salt other", [](ordered_json& j) { j["salt"] = base64_encode(SecretBytes(16, 1)); }, "",
       "主密码不正确"},
      {"no salt", [](ordered_json& j) { j.erase("salt"); }, "", "口令库文件已损坏"},
      {"nonce 11 bytes", [](ordered_json& j) { j["nonce"] = base64_encode(SecretBytes(11, 1)); }, "",
       "口令库文件已损坏"},
      {"nonce not base64", [](ordered_json& j) { j["nonce"] = "!!!!!!!!!!!!!!!!"; }, "",
       "口令库文件已损坏"},
      {"ct not base64", [](ordered_json& j) { j["ct"] = "abc"; }, "", "口令库文件已损坏"},
      {"ct shorter than tag", [](ordered_json& j) { j["ct"] = base64_encode(SecretBytes(15, 1)); },
       "", "主密码不正确"},
      {"ct byte changed",
       [](ordered_json& j) {
         // The change is made on the decoded bytes and encoded again, so the Base64 stays valid
         // and the refusal has to come from the tag check.
         auto b = *base64_decode(j["ct"].get<std::string>());
         b[3] ^= 0x40;
         j["ct"] = base64_encode(b);
       },
       "", "主密码不正确"},
      {"tag byte changed",
       [](ordered_json& j) {
         // The tag is the end of the sealed bytes, so this leaves the ciphertext proper whole.
         auto b = *base64_decode(j["ct"].get<std::string>());
         b.back() ^= 1;
         j["ct"] = base64_encode(b);
       },
       "", "主密码不正确"},
      {"kdf null", [](ordered_json& j) { j["kdf"] = nullptr; }, "", "口令库文件已损坏"},
      {"negative cost", [](ordered_json& j) { j["tCost"] = -1; }, "", "口令库文件已损坏"},
      {"not an object", nullptr, "\"argon2id\"", "口令库文件已损坏"},
      {"truncated", nullptr, "{\n  \"version\": 1,", "口令库文件已损坏"},
      {"trailing comma", nullptr, "{\"version\": 1,}", "口令库文件已损坏"},
      {"repeated member", nullptr, "{\"version\": 1, \"version\": 1}", "口令库文件已损坏"},
      {"trailing text", nullptr, "{} {}", "口令库文件已损坏"},
      {"empty file", nullptr, "", "口令库文件已损坏"},
  };
  Harness h;
  // The cheap vault's costs are 8, 1 and 1, which keeps the key derivation of every row short.
  h.make_cheap_vault({make_entry("a", "A")});
  const std::string intact = read_text(h.vault_file());
  for (const Case& c : cases) {
    std::string text = c.raw;
    if (c.edit) {
      // Each row starts from a fresh parse of the intact text, so edits do not pile up from one
      // row to the next.
      auto j = ordered_json::parse(intact);
      c.edit(j);
      text = j.dump(2);
    }
    write_text(h.vault_file(), text);
    auto r = h.core->unlock_vault(kTestPassword);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    }
  }
  // The last row left an empty file. Without putting the intact text back, the wrong password
  // would be answered with damage instead.
  write_text(h.vault_file(), intact);
  EXPECT_EQ(h.core->unlock_vault("wrong password").error(), "主密码不正确");
}

// Here the tag check passes and only the decrypted document is bad. The user should then hear of a
// damaged file, not of a wrong password.
TEST(VaultFileErrors, PlaintextThatIsNotAVault) {
  Harness h;
  h.make_cheap_vault();
  auto j = nlohmann::ordered_json::parse(read_text(h.vault_file()));
  // Seal a broken document with the right key, as a damaged program would.
  SecretBytes salt = *base64_decode(j["salt"].get<std::string>());
  // The costs must equal those in the cheap vault's header, as unlocking derives its key from the
  // header; other numbers here would end in the wrong-password answer.
  SecretBytes key = *derive_vault_key(kTestPassword, salt, 8, 1, 1);
  SecretBytes nonce = random_bytes(kNonceLen);
  // The associated data takes the salt as its Base64 text from the header, not as decoded bytes.
  auto aad = vault_aad(1, "argon2id", 8, 1, 1, j["salt"].get<std::string>());
  // A negative time stamp, an array that never closes, and entries given as an object instead of
  // an array.
  for (std::string_view broken : {"{\"entries\":[{\"created\":-5}]}", "[1,2", "{\"entries\":{}}"}) {
    auto ct = *encrypt_vault(key, nonce, broken, aad);
    j["nonce"] = base64_encode(nonce);
    // The sealed bytes may contain zeros, so the length is passed along with the pointer.
    j["ct"] = base64_encode(reinterpret_cast<const unsigned char*>(ct.data()), ct.size());
    write_text(h.vault_file(), j.dump(2));
    EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "口令库文件已损坏") << broken;
  }
}

TEST(VaultFileErrors, MissingFileAndFolderInItsPlace) {
  Harness h;
  EXPECT_EQ(h.core->unlock_vault(kTestPassword).error(), "口令库不存在");
  // For the plain read, a missing file is a success holding no value; unlocking is what reports it
  // as an error.
  auto none = h.core->read_vault_file();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // This puts a folder at the path of vault.json itself. Error 21 is EISDIR on Linux, so the
  // system's reason has to survive into the message.
  fs::create_directories(h.vault_file());
  auto r = h.core->unlock_vault(kTestPassword);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("读口令库失败：")) << r.error();
  EXPECT_NE(r.error().find("(os error 21)"), std::string::npos) << r.error();
}

TEST(VaultSave, FileLayoutPermissionsAndFreshNonces) {
  Harness h;
  // The ids run against the order of insertion, so a save that sorted by id would fail the title
  // checks at the end.
  EntryList entries;
  entries.push_back(make_entry("2", "second"));
  entries.push_back(make_entry("1", "first"));
  h.make_cheap_vault(std::move(entries));
  const std::string first = read_text(h.vault_file());
  EXPECT_EQ(tavix::testing::file_mode(h.vault_file()), 0600u);
  EXPECT_TRUE(first.starts_with("{\n  \"version\": 1,\n  \"kdf\": \"argon2id\",\n  \"mCost\": 8,"));
  // The text stops at the closing brace, with no newline after it.
  EXPECT_TRUE(first.ends_with("\"\n}"));
  EXPECT_FALSE(fs::exists(h.vault_file().string() + ".tmp"));

  // A stale temporary file with wide permissions does not widen vault.json.
  write_text(h.vault_file().string() + ".tmp", "junk");
  // The umask can trim the mode of a new file, so the wide mode is set explicitly.
  fs::permissions(h.vault_file().string() + ".tmp", fs::perms(0666));
  ASSERT_TRUE(h.core->save_vault().ok());
  EXPECT_EQ(tavix::testing::file_mode(h.vault_file()), 0600u);

  // The second save has no password at hand, only the key and salt kept while unlocked, so the
  // salt and costs must stay as they were. The nonce must change because the same key seals again,
  // and with it the ciphertext changes although the entries do not.
  auto a = nlohmann::json::parse(first), b = nlohmann::json::parse(read_text(h.vault_file()));
  EXPECT_EQ(a["salt"], b["salt"]);
  EXPECT_EQ(a["mCost"], b["mCost"]);
  EXPECT_NE(a["nonce"], b["nonce"]);
  EXPECT_NE(a["ct"], b["ct"]);

  auto opened = h.core->unlock_vault(kTestPassword);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_EQ(opened->entries.size(), 2u);
  EXPECT_EQ(view(opened->entries[0].title), "second");
  EXPECT_EQ(view(opened->entries[1].title), "first");
}

// Whatever sits at vault.json.tmp (a link planted to another file, a FIFO,
// a second name of another file) is not written through: the save makes
// its temp file anew, owner-only, and the other files keep their bytes.
TEST(VaultSave, ATempNameTakenByALinkOrAFifoIsMadeAnew) {
  Harness h;
  h.make_cheap_vault();
  const fs::path tmp = h.vault_file().string() + ".tmp";
  const fs::path other = h.dir.path() / "other.txt";
  write_text(other, "other");
  ::chmod(other.c_str(), 0644);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // The plants run in turn on the same name, so each save must also clear it: create_symlink and
  // the others fail on a name that exists. With the FIFO, a save that simply opened it for writing
  // would hang, as nobody reads the other end.
  const std::vector<Case> cases = {
      {"symbolic link", [&] { fs::create_symlink(other, tmp); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(tmp.c_str(), 0666), 0); }},
      {"hard link", [&] { fs::create_hard_link(other, tmp); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    ::chmod(h.vault_file().c_str(), 0644);  // widened by hand: the save's new file is not
    ASSERT_TRUE(h.core->vault_save(EntryInput()).ok());
    // symlink_status looks at the name itself; a plain exists would follow a link and judge its
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(tavix::testing::file_mode(h.vault_file()), 0600u);
    // Both bytes and mode are checked, since a chmod through either link would change the other
    // file without writing to it.
    EXPECT_EQ(read_text(other), "other");
    EXPECT_EQ(tavix::testing::file_mode(other), 0644u);
    EXPECT_TRUE(h.core->unlock_vault(kTestPassword).ok());
  }
}

TEST(VaultSave, EmptyVaultSealsFourteenBytes) {
  Harness h;
  h.make_cheap_vault();
  auto j = nlohmann::json::parse(read_text(h.vault_file()));
  // {"entries":[]} is 14 bytes and the tag adds 16; 30 bytes make 40 Base64 characters. Likewise
  // the 16-byte salt gives 24 with padding and the 12-byte nonce gives 16.
  EXPECT_EQ(j["ct"].get<std::string>().size(), 40u);
  EXPECT_EQ(j["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(j["nonce"].get<std::string>().size(), 16u);
}

TEST(VaultSave, FailuresNameTheStep) {
  Harness h;
  h.make_cheap_vault();
  // Locked: nothing to seal.
  h.core->lock_vault();
  EXPECT_EQ(h.core->save_vault().error(), "已锁定");

  // A folder that cannot be made.
  Harness g;
  // A plain file takes the name of the configuration folder, so creating that folder must fail.
  write_text(g.dir.path() / "cfg", "a file where the folder should be");
  // Filling the state by hand stands for an unlock. Key and salt have proper sizes, so the save
  // gets past the locked and key-length errors and stops at the folder.
  g.core->with_state([](std::optional<UnlockedVault>& s) {
    s.emplace();
    s->key = SecretBytes(32, 1);
    s->salt = SecretBytes(16, 1);
  });
  auto st = g.core->save_vault();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("建目录失败：")) << st.error();

  // A key of the wrong size.
  Harness k;
  k.core->with_state([](std::optional<UnlockedVault>& s) {
    s.emplace();
    s->key = SecretBytes(16, 1);
    s->salt = SecretBytes(16, 1);
  });
  EXPECT_EQ(k.core->save_vault().error(), "密钥长度不对");
  // A failed seal must not leave a vault file behind.
  EXPECT_FALSE(fs::exists(k.vault_file()));

  // The configuration folder cannot be found.
  VaultEnv env = k.env();
  // Only this copy of the environment is changed. The lookup's own error text is expected after
  // the prefix.
  env.config_dir = []() -> Result<fs::path> { return err("unknown path"); };
  VaultCore lost(env);
  EXPECT_EQ(lost.unlock_vault("x").error(), "找不到配置目录：unknown path");
}

// Many saves at once, with readers opening the file all the while: every
// read finds a whole vault, and the last snapshot is the one on disk.
TEST(VaultSave, ConcurrentSavesNeverLeaveABrokenFile) {
  Harness h;
  h.make_cheap_vault();
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    // The reader keeps unlocking until the writers are done; a file caught half written would show
    // up as a damaged vault or a wrong password.
    while (!done) {
      auto r = h.core->unlock_vault(kTestPassword);
      ++reads;
      if (!r.ok()) {
        ++bad_reads;
        ADD_FAILURE() << r.error();
      }
    }
  });
  constexpr int kThreads = 6, kSaves = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        // No id is set, so each save adds an entry instead of replacing one.
        EntryInput in;
        in.title = secret("t" + std::to_string(t) + "-" + std::to_string(i));
        auto r = h.core->vault_save(in);
        EXPECT_TRUE(r.ok()) << r.error();
      }
    });
  }
  // The writers are joined before the flag is raised, so reading goes on through all the saves.
  // The reader is joined before the counters are judged.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto opened = h.core->unlock_vault(kTestPassword);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // 6 threads × 15 saves make 90 entries; fewer would mean that one save overwrote another's.
  EXPECT_EQ(opened->entries.size(), std::size_t(kThreads * kSaves));
  // The disk must match the state in memory. An older snapshot written after a newer one would
  // still open, but differ here.
  h.core->with_state([&](std::optional<UnlockedVault>& s) {
    EXPECT_EQ(opened->entries, s->entries);
  });
}

}  // namespace
}  // namespace tavix::vault

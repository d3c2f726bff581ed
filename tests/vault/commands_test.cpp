// The vault's page commands through the dispatcher with a real task
// runtime: what each row answers, in the JSON the page receives, and that an
// answer holding a password leaves no copy in the process once locked.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "kernel/dispatcher.h"
#include "platform/runtime.h"
#include "rows_support.h"
#include "support.h"
#include "support/wiring_rig.h"
#include "vault/module/module.h"

namespace tavix::vault {
namespace {

using testing::Harness;
using testing::kTestPassword;

using testing::Answer;

Answer call(kernel::Dispatcher& d, const std::string& name, const std::string& payload,
            std::function<void(std::string_view)> on_secret = {}) {
  return testing::call_row_seeing(d, name, payload, std::move(on_secret));
}

// The vault rows of one core, dispatched with a real task runtime.
struct Rows {
  Harness h;
  platform::TaskRuntime runtime;
  tavix::testing::WiringRig rig;
  std::unique_ptr<kernel::Dispatcher> dispatcher;

  Rows() {
    kernel::AppHandle app{&h.shell, nullptr, &runtime};
    auto w = rig.wiring(app);
    install(w, *h.core);
    dispatcher = std::make_unique<kernel::Dispatcher>(rig.commands, app);
  }
  Answer call(const std::string& name, const std::string& payload,
              std::function<void(std::string_view)> on_secret = {}) {
    return vault::call(*dispatcher, name, payload, std::move(on_secret));
  }
};

std::string quoted(const char* text) { return nlohmann::json(text).dump(); }

// Every row in one walk over a vault's life, each answer in its JSON form.
// The ids of the entries made here come from the vault, so the rows that
// name one read it from the save's answer.
TEST(VaultCommandRows, EveryRowThroughTheDispatcher) {
  Rows r;
  const std::string locked = quoted("已锁定"), missing = quoted("条目不存在");
  std::string id;
  struct Step {
    const char* name;
    std::string payload;
    bool ok;
    std::string json;  // exact answer; "*" = any; "id" = the saved entry's id
  };
  const std::string pw = R"("password":"correct horse battery")";
  std::vector<Step> steps = {
      {"vault_state", "{}", true,
       R"({"exists":false,"locked":true,"count":0,"groups":[],"lockMinutes":10,"clipClear":30})"},
      {"vault_get", R"({"id":"x"})", false, locked},
      {"vault_rows", R"({"query":"","group":"","favOnly":false})", false, locked},
      {"vault_rows", R"({"query":"","group":"","favOnly":false,"limit":5})", false, locked},
      {"vault_touch", R"({"formPending":false})", false, locked},
      {"vault_save", R"({"entry":{"id":"","title":"t"}})", false, locked},
      {"vault_delete", R"({"id":"x"})", false, locked},
      {"vault_set_fav", R"({"id":"x","fav":true})", false, locked},
      // Argument errors come from the command layer, before the vault is asked.
      {"vault_unlock", "{}", false,
       quoted("invalid args `password` for command `vault_unlock`: command vault_unlock missing required key password")},
      {"vault_set_fav", R"({"id":"x","fav":"yes"})", false, "*"},
      {"vault_save", R"({"entry":{"title":5}})", false, "*"},
      {"vault_save", R"({"entry":"text"})", false, "*"},
      {"vault_save", R"({"entry":{"id":"","title":"a","title":"b"}})", false, "*"},
      {"vault_create", "{" + pw + R"(,"confirm":"other words"})", false, quoted("两次输入的密码不一致")},
      {"vault_create", "{" + pw + R"(,"confirm":"correct horse battery"})", true, "null"},
      {"vault_state", "{}", true,
       R"({"exists":true,"locked":false,"count":0,"groups":[],"lockMinutes":10,"clipClear":30})"},
      {"vault_save", R"({"entry":{"id":"","title":"Mail","username":"me","password":"pw1","group":" Work ","tags":["a"," a ","b"]}})",
       true, "id"},
      {"vault_save", R"({"entry":{"id":"nope","title":"x"}})", false, missing},
      {"vault_set_fav", R"({"id":"@","fav":true})", true, "null"},
      {"vault_get", R"({"id":"nope"})", false, missing},
      {"vault_get", R"({"id":"@"})", true, "secret"},
      {"vault_rows", R"({"query":"mail","group":"work","favOnly":true})", true, "rows"},
      {"vault_rows", R"({"query":"","group":"","favOnly":false,"offset":0,"limit":10})", true, "page"},
      {"vault_rows", R"({"query":"","group":"","favOnly":false,"offset":1,"limit":10})", true,
       R"({"total":1,"offset":1,"rows":[]})"},
      {"vault_rows", R"({"query":"","group":"","favOnly":false,"limit":"10"})", false, "*"},
      {"vault_touch", R"({"formPending":true})", true, "null"},
      {"vault_touch", R"({})", false, "*"},
      {"vault_lock", "{}", true, "null"},
      {"vault_unlock", R"({"password":"wrong words here"})", false, "*"},
      {"vault_unlock", "{" + pw + "}", true, "null"},
      {"vault_change_password", R"({"old":"wrong words here","new":"a new password","confirm":"a new password"})",
       false, "*"},
      {"vault_change_password", R"({"old":"correct horse battery","new":"a new password","confirm":"a new password"})",
       true, "null"},
      {"vault_delete", R"({"id":"nope"})", false, missing},
      {"vault_delete", R"({"id":"@"})", true, "null"},
      {"vault_rows", R"({"query":"","group":"","favOnly":false})", true, "[]"},
      {"vault_lock", "{}", true, "null"},
      {"vault_unlock", R"({"password":"a new password"})", true, "null"},
  };
  for (auto& s : steps) {
    std::string payload = s.payload;
    for (size_t at; (at = payload.find("\"@\"")) != std::string::npos;) payload.replace(at, 3, quoted(id.c_str()));
    std::string seen;
    Answer a = r.call(s.name, payload, [&](std::string_view j) { seen.assign(j); });
    SCOPED_TRACE(std::string(s.name) + " " + payload + " -> " + a.json + seen);
    EXPECT_EQ(a.ok, s.ok);
    // The rows come in wiping memory, like the entry.
    if (std::string_view(s.name) == "vault_rows" && s.ok) {
      EXPECT_TRUE(a.secret);
    }
    const std::string got = a.secret ? seen : a.json;
    if (s.json == "*") continue;
    if (s.json == "id") {
      id = nlohmann::json::parse(a.json).get<std::string>();
      EXPECT_FALSE(id.empty());
    } else if (s.json == "secret") {
      // The whole entry, members in declaration order, the password included;
      // it arrived through the secret path, never as a plain answer.
      EXPECT_TRUE(a.secret);
      auto j = nlohmann::json::parse(seen);
      EXPECT_EQ(seen.find(R"({"id":)"), 0u);
      EXPECT_NE(seen.find(R"("title":"Mail","username":"me","password":"pw1","url":"","note":"","group":"Work","tags":["a","b"],"fav":true,"totp":"","fields":[])"),
                std::string::npos);
      EXPECT_EQ(j.size(), 13u);
    } else if (s.json == "rows") {
      auto j = nlohmann::json::parse(got);
      ASSERT_EQ(j.size(), 1u);
      EXPECT_EQ(j[0]["id"], id);
      EXPECT_EQ(j[0]["group"], "Work");
      EXPECT_FALSE(j[0].contains("password"));
    } else if (s.json == "page") {
      auto j = nlohmann::json::parse(got);
      EXPECT_EQ(j["total"], 1);
      EXPECT_EQ(j["offset"], 0);
      ASSERT_EQ(j["rows"].size(), 1u);
      EXPECT_EQ(j["rows"][0]["id"], id);
    } else {
      EXPECT_EQ(got, s.json);
    }
  }
}

// The derivation runs on the blocking pool; work there that throws answers
// as a failed derivation, and the program goes on.
TEST(VaultCommandRows, ThrowingDerivationAnswersItsText) {
  const std::string failed = quoted("派生根密钥失败");
  Rows r;
  r.h.make_cheap_vault();
  r.h.core->lock_vault();
  // A vault folder that cannot even be named makes the work throw.
  auto env = r.h.env();
  env.config_dir = []() -> Result<std::filesystem::path> { throw std::runtime_error("no folder"); };
  VaultCore throwing(env);
  tavix::testing::WiringRig rig;
  kernel::AppHandle app{&r.h.shell, nullptr, &r.runtime};
  auto w = rig.wiring(app);
  install(w, throwing);
  kernel::Dispatcher d(rig.commands, app);
  for (const char* name : {"vault_unlock", "vault_create"}) {
    Answer a = call(d, name, R"({"password":"correct horse battery","confirm":"correct horse battery"})");
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.json, failed) << name;
  }
}

// Searches every writable mapping of the process for the needle. The needle
// is held inverted, so the search itself leaves no copy of it; memory is read
// through /proc/self/mem, which neither faults nor trips a sanitizer on
// freed or poisoned memory.
size_t copies_in_memory(const std::string& inverted) {
  std::ifstream maps("/proc/self/maps");
  int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return 0;
  size_t found = 0;
  std::vector<unsigned char> buf(1 << 20);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
    uint64_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    uint64_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // Sanitizer shadow and reserved allocator space are huge and mostly
    // never touched; real data lives in smaller mappings.
    if (hi - lo > (uint64_t{1} << 32)) continue;
    const size_t n = inverted.size();
    for (uint64_t at = lo; at < hi;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), hi - at));
      ssize_t got = ::pread(mem, buf.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      // Candidates by the first byte alone (memchr is many times faster than
      // a byte-by-byte walk over the sanitizer's large mappings), each then
      // compared against the inverted rest.
      const unsigned char first = static_cast<unsigned char>(~static_cast<unsigned char>(inverted[0]));
      const unsigned char* p = buf.data();
      const unsigned char* const last = buf.data() + got;  // one past the final start a match can have
      while (last - p >= static_cast<ptrdiff_t>(n)) {
        p = static_cast<const unsigned char*>(std::memchr(p, first, static_cast<size_t>(last - p) - n + 1));
        if (p == nullptr) break;
        size_t k = 1;
        while (k < n && static_cast<unsigned char>(~p[k]) == static_cast<unsigned char>(inverted[k])) ++k;
        if (k == n) ++found;
        ++p;
      }
      // Step back so a needle across two reads is seen.
      at += static_cast<uint64_t>(got) > n ? static_cast<uint64_t>(got) - n + 1 : static_cast<uint64_t>(got);
    }
  }
  ::close(mem);
  return found;
}

// The entry password, made straight into wiping memory from its inverted
// form: no plain copy exists outside the vault.
SecretString from_inverted(const std::string& inverted) {
  SecretString s;
  s.reserve(inverted.size());
  for (char c : inverted) s.push_back(static_cast<char>(~static_cast<unsigned char>(c)));
  return s;
}

// A password read through vault_get leaves no copy anywhere in the process
// once the vault is locked, nor once a new vault has replaced the one that
// held it.
TEST(VaultCommandRows, NoCopyOfAnAnsweredPasswordOutlivesTheVault) {
  std::string inverted;
  std::mt19937_64 rng(std::random_device{}());
  const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  for (int i = 0; i < 40; ++i) inverted.push_back(static_cast<char>(~static_cast<unsigned char>(alphabet[rng() % 56])));

  Rows r;
  // The entry reaches the vault file without passing through a command.
  {
    EntryList entries;
    Entry e = testing::make_entry("e1", "Bank", 5);
    e.password = from_inverted(inverted);
    entries.push_back(std::move(e));
    r.h.make_cheap_vault(std::move(entries));
    r.h.core->lock_vault();
  }
  ASSERT_EQ(copies_in_memory(inverted), 0u) << "the setup left a copy";

  auto read_password = [&] {
    bool has = false;
    Answer a = r.call("vault_get", R"({"id":"e1"})", [&](std::string_view j) {
      has = copies_in_memory(inverted) > 0 && j.size() > 40;
    });
    EXPECT_TRUE(a.ok && a.secret);
    EXPECT_TRUE(has) << "the answer held the password while it was in flight";
  };

  EXPECT_TRUE(r.call("vault_unlock", std::string(R"({"password":")") + kTestPassword + "\"}").ok);
  read_password();
  EXPECT_TRUE(r.call("vault_lock", "{}").ok);
  EXPECT_EQ(copies_in_memory(inverted), 0u) << "after lock";

  // Unlocked again and read again; then a new vault takes the slot.
  EXPECT_TRUE(r.call("vault_unlock", std::string(R"({"password":")") + kTestPassword + "\"}").ok);
  read_password();
  std::filesystem::remove(r.h.vault_file());
  Answer created = r.call("vault_create", R"({"password":"another password","confirm":"another password"})");
  EXPECT_TRUE(created.ok) << created.json;
  EXPECT_EQ(copies_in_memory(inverted), 0u) << "after a new vault replaced it";
}

// A password that came in through an import, went out through the export
// and onto the clipboard leaves no copy in the process once the vault is
// locked (and the clipboard took it back).
void import_export_copy_lock(bool json) {
  std::string inverted;
  std::mt19937_64 rng(std::random_device{}());
  const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  for (int i = 0; i < 40; ++i) inverted.push_back(static_cast<char>(~static_cast<unsigned char>(alphabet[rng() % 56])));

  testing::SecretRows r;
  r.h.make_cheap_vault();
  const auto in = r.h.dir.path() / (json ? "in.json" : "in.csv"), out = r.h.dir.path() / "out.csv";
  {
    // The file is written from wiping memory.
    SecretString text = secret(json ? R"({"items":[{"type":1,"name":"Distinct","login":{"username":"me","password":")"
                                    : "name,username,password\nDistinct,me,");
    text += from_inverted(inverted);
    text += json ? "\"}}]}" : "\n";
    int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ASSERT_EQ(copies_in_memory(inverted), 0u) << "the setup left a copy";

  auto a = r.call("vault_import", "{\"path\":" + testing::quoted(in.string()) + ",\"replace\":false}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_GT(copies_in_memory(inverted), 0u) << "the vault holds it";
  std::string id = r.h.core->with_state([](std::optional<UnlockedVault>& s) { return std::string(view(s->entries[0].id)); });
  ASSERT_TRUE(r.call("vault_export_csv", "{\"path\":" + testing::quoted(out.string()) + ",\"confirm\":true}").ok);
  ASSERT_TRUE(r.call("vault_copy", "{\"id\":" + testing::quoted(id) + ",\"field\":\"password\"}").ok);
  ASSERT_TRUE(r.clip.holds().has_value());
  ASSERT_TRUE(r.call("vault_lock", "{}").ok);
  r.advance_secs(0);  // the clear on lock
  EXPECT_FALSE(r.clip.holds().has_value());
  EXPECT_EQ(copies_in_memory(inverted), 0u) << "after import, export, copy and lock";
}

TEST(VaultCommandRows, NoCopyOfAnImportedExportedCopiedPasswordOutlivesTheVault) {
  import_export_copy_lock(false);  // CSV
  import_export_copy_lock(true);   // Bitwarden JSON
}

}  // namespace
}  // namespace tavix::vault

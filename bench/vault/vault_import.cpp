// vault_import of 10,000 entries from CSV and from Bitwarden JSON, into an
// empty vault (replace) and again into the vault that holds them (every
// record an update), side by side with save_vault of the same entries.
// Target: each import at most 2 x save_vault (the import includes one save).
#include <benchmark/benchmark.h>

#include <fstream>

#include "support/temp_dir.h"
#include "vault/crypto.h"
#include "vault/entry_json.h"
#include "vault/vault_core.h"

namespace {
using namespace tavix::vault;

// Also the exact count that each import must report as added or updated.
constexpr int kEntries = 10000;

// The entries are the same on every run, and the index in each id, title and username keeps them
// distinct.
EntryList make_entries() {
  EntryList list;
  for (int i = 0; i < kEntries; ++i) {
    Entry e;
    std::string n = std::to_string(i);
    e.id = secret("18c0000" + n + "-" + n);
    e.title = secret("Account " + n);
    e.username = secret("user" + n + "@example.com");
    // The comma and the quote make the CSV writer quote this value and the JSON writer escape it.
    e.password = secret("pass,word\"" + n);
    // The hosts repeat, 200 entries to each of 50: entry 57 gets login7.example.com with x=57.
    e.url = secret("https://login" + std::to_string(i % 50) + ".example.com/path?x=" + n);
    // Entries 0, 3, 6 and so on, 3,334 in all, carry a note with a line break; the others have an
    // empty one.
    e.note = secret(i % 3 ? "" : "a longer note about this account, line one\nline two " + n);
    e.group = secret(i % 2 ? "Work" : "Home");
    e.tags.push_back(secret("tag" + std::to_string(i % 10)));
    e.fields.push_back(Field{secret("PIN"), secret(std::to_string(i * 7)), false});
    list.push_back(std::move(e));
  }
  return list;
}

// Writes the export text by hand, turning each group into one of the two folder ids declared at
// its head: Work becomes w, anything else h. Tags and entry ids are not written. Each entry needs
// at least one field, because the first is read without a check.
std::string bitwarden_text(const EntryList& list) {
  SecretString out = secret("{\"encrypted\":false,\"folders\":[{\"id\":\"w\",\"name\":\"Work\"},{\"id\":\"h\",\"name\":\"Home\"}],\"items\":[");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    if (i) out += ",";
    out += "{\"type\":1,\"folderId\":";
    out += view(e.group) == "Work" ? "\"w\"" : "\"h\"";
    out += ",\"name\":";
    // write_json_string supplies the quotes as well as the escapes, so none are added around its
    // values here.
    write_json_string(out, view(e.title));
    out += ",\"notes\":";
    write_json_string(out, view(e.note));
    out += ",\"fields\":[{\"name\":\"PIN\",\"value\":";
    write_json_string(out, view(e.fields[0].value));
    out += ",\"type\":0}],\"login\":{\"uris\":[{\"match\":null,\"uri\":";
    write_json_string(out, view(e.url));
    out += "}],\"username\":";
    write_json_string(out, view(e.username));
    out += ",\"password\":";
    write_json_string(out, view(e.password));
    out += ",\"totp\":null}}";
  }
  out += "]}";
  return std::string(view(out));
}

// One unlocked vault and its two import files. The lambda for the config folder holds this
// object's address, so a Bench must stay where it was built; the static in bench() sees to that.
// The folder is declared before the core and so outlives it.
struct Bench {
  tavix::testing::TempDir dir;
  std::unique_ptr<VaultCore> core;
  std::filesystem::path csv, json;
  Bench() {
    VaultEnv env;
    env.config_dir = [this]() -> tavix::Result<std::filesystem::path> { return dir.path(); };
    // A fixed clock: no time passes for the vault during the runs.
    env.now_ms = [] { return std::uint64_t(1'700'000'000'000); };
    env.load_prefs = [] { return VaultPrefs{0, 30}; };
    core = std::make_unique<VaultCore>(env);
    EntryList list = make_entries();
    csv = dir.path() / "in.csv";
    json = dir.path() / "in.json";
    // Both files are written from the same list, which must happen before the list is moved into
    // the vault below.
    std::ofstream(csv, std::ios::binary) << std::string(view(export_vault_csv(list)));
    std::ofstream(json, std::ios::binary) << bitwarden_text(list);
    // The unlocked state is filled in directly, with a fixed key, so the setup derives none from a
    // password.
    UnlockedVault v;
    v.key = SecretBytes(kKeyLen, 1);
    v.salt = SecretBytes(kSaltLen, 1);
    v.m_cost = 8;
    v.t_cost = 1;
    v.p_cost = 1;
    v.entries = std::move(list);
    // From here on the vault is open and holds all the entries, so an import without replace finds
    // records to update even when it is run alone.
    core->with_state([&](std::optional<UnlockedVault>& s) { s.emplace(std::move(v)); });
    (void)core->vault_unlock("");  // only stamps the activity
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_SaveVault(benchmark::State& state) {
  for (auto _ : state)
    if (!bench().core->save_vault().ok()) state.SkipWithError("save failed");
}

// The timed call gets only a path and the replace flag, so reading and parsing the file count
// towards the result. With replace all 10,000 entries must be reported as added, without it as
// updated; an entry that failed to match its record would leave the updated count short.
void import(benchmark::State& state, bool json, bool replace) {
  // Fetched before the loop so that building the vault and the files stays out of the import
  // timings.
  Bench& b = bench();
  for (auto _ : state) {
    auto r = b.core->vault_import(json ? b.json : b.csv, replace);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    else if ((replace ? r->added : r->updated) != kEntries) state.SkipWithError("unexpected counts");
  }
}

void BM_ImportCsvIntoEmpty(benchmark::State& s) { import(s, false, true); }
void BM_ImportCsvAgain(benchmark::State& s) { import(s, false, false); }
void BM_ImportJsonIntoEmpty(benchmark::State& s) { import(s, true, true); }
void BM_ImportJsonAgain(benchmark::State& s) { import(s, true, false); }

// Registration order is the default run order: the save sees the entries as made, and each
// repeated import follows the replacing import of the same format.
BENCHMARK(BM_SaveVault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvIntoEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportJsonIntoEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportJsonAgain)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

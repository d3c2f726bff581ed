// A store on a fresh configuration folder with its own history, a recording
// shell and hooks that note what the other subsystems were asked to do.
#pragma once

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history.h"
#include "platform/fake_shell.h"
#include "store/app_state.h"
#include "store/item_store.h"
#include "support/temp_dir.h"

namespace tavix::store::testing {

// Reads in binary, so a comparison checks the exact bytes on disk. A file that can't be opened
// gives "", the same as an empty one.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Creates the parent folders first, since the fixture only names its "cfg" folder and never makes
// it. Old content is replaced, not appended to.
inline void spit(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline Item make_item(std::string id, std::string name, std::string url = "https://example.com/") {
  Item it;
  it.id = std::move(id);
  it.name = std::move(name);
  it.url = std::move(url);
  return it;
}

struct Calls {
  std::mutex mu;
  std::vector<std::string> log;  // "touch", "run:<id>", "drop:<id>", "close:<id>", "phone"
  void add(std::string s) {
    std::lock_guard lk(mu);
    log.push_back(std::move(s));
  }
  // Hands over the log and empties it, so the next check sees only what came after this one. The
  // clear() is needed because a moved-from vector has no guaranteed content.
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    auto out = std::move(log);
    log.clear();
    return out;
  }
};

class StoreFixture : public ::testing::Test {
 protected:
  StoreOptions options() {
    StoreOptions o;
    o.config_dir = dir.path() / "cfg";
    o.history = &history;
    o.fsync = false;
    // A test may call options() again for another store. The handlers are joined together, so one
    // non-empty list means all are in place; joining again would log each event twice.
    if (events.list_changed.empty()) {
      events.list_changed.join([this] { calls.add("touch"); });
      events.item_saved.join([this](const std::string& id, const Item&) { calls.add("run:" + id); });
      events.item_removed.join([this](const std::string& id) { calls.add("drop:" + id); });
      events.item_windows_close.join([this](const std::string& id) { calls.add("close:" + id); });
      events.sites_changed.join([this] { calls.add("phone"); });
    }
    o.events = &events;
    return o;
  }
  std::filesystem::path cfg() const { return dir.path() / "cfg"; }
  std::filesystem::path items_json() const { return cfg() / "items.json"; }
  Ctx ctx() { return Ctx{state, &shell}; }
  // The ids as held in memory, in list order, to set against ids_on_disk().
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& it : state.items()) out.push_back(it.id);
    return out;
  }
  // The ids in items.json as it is on disk.
  std::vector<std::string> ids_on_disk() {
    // Unreadable JSON fails the test here but still returns an empty list, so the error result is
    // never dereferenced.
    auto items = read_json_text<std::vector<Item>>(slurp(items_json()));
    EXPECT_TRUE(items.ok()) << items.error();
    std::vector<std::string> out;
    if (items.ok())
      for (const auto& it : *items) out.push_back(it.id);
    return out;
  }

  // Declared first and so destroyed last: the folder is removed only after the other members are
  // gone.
  tavix::testing::TempDir dir;
  History history;
  Calls calls;
  tavix::ItemEvents events;
  platform::FakeShell shell;
  AppState state;
};

}  // namespace tavix::store::testing

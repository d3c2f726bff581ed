// Finding node: PATH first, then fnm's and nvm's versions (highest wins,
// pieces compared as numbers), in a temporary tree.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "indicators/node_find.h"
#include "support/temp_dir.h"

namespace tavix::indicators {
namespace {
namespace fs = std::filesystem;

TEST(NodeFind, VersionKeysCompareAsNumbers) {
  EXPECT_EQ(version_key("v20.11.1"), (std::vector<std::uint64_t>{20, 11, 1}));
  // Leading v's are skipped and the rest is split at dots, hyphens and plus signs. A piece that is
  // no number counts as 0, as does the empty one after the last "+", giving 1, 0, 2, 0.
  EXPECT_EQ(version_key("vv1.x-2+"), (std::vector<std::uint64_t>{1, 0, 2, 0}));
  // The first piece exceeds 64 bits and becomes 0 instead of wrapping round.
  EXPECT_EQ(version_key("99999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));
  EXPECT_LT(version_key("v18.20.4"), version_key("v20.9.0"));
  // Compared as text, "9" would beat "11" and the older version would win.
  EXPECT_LT(version_key("v20.9.0"), version_key("v20.11.1"));
  EXPECT_LT(version_key("20.11"), version_key("20.11.0"));  // a prefix sorts first
}

struct Tree {
  testing::TempDir dir;
  std::map<std::string, std::string> env;
  // Creates missing parent folders too. The file gets no execute permission, so the search must
  // accept it without one.
  fs::path file(const std::string& rel) {
    fs::path p = dir.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    return p;
  }
  // Variables come from the map alone, so the developer's own PATH or HOME cannot change the
  // answer.
  std::optional<fs::path> find() {
    return find_node_exe([this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
  }
};

TEST(NodeFind, PathThenFnmThenNvm) {
  Tree t;
  t.env["HOME"] = (t.dir.path() / "home").string();
  t.env["PATH"] = "relative:" + (t.dir.path() / "empty").string() + ":" + (t.dir.path() / "bin").string();
  t.env["FNM_DIR"] = (t.dir.path() / "fnm").string();
  fs::create_directories(t.dir.path() / "relative");
  fs::create_directories(t.dir.path() / "bin" / "node");  // a folder is no node
  for (const char* v : {"v18.20.4", "v20.11.1", "v20.9.0"}) t.file(std::string("fnm/node-versions/") + v + "/installation/bin/node");
  t.file("home/.nvm/versions/node/v22.1.0/bin/node");
  // No PATH entry offers a node file, so fnm is asked next. Its highest version, 20.11.1, wins
  // although nvm holds 22.1.0: the source is settled before versions are compared.
  EXPECT_EQ(t.find(), t.dir.path() / "fnm/node-versions/v20.11.1/installation/bin/node");

  fs::path on_path = t.file("bin2/node");
  t.env["PATH"] += ":" + on_path.parent_path().string();
  EXPECT_EQ(t.find(), on_path);

  t.env.erase("PATH");
  t.env.erase("FNM_DIR");
  // fnm falls back to XDG_DATA_HOME, which holds nothing: nvm's answer.
  t.env["XDG_DATA_HOME"] = (t.dir.path() / "data").string();
  EXPECT_EQ(t.find(), t.dir.path() / "home/.nvm/versions/node/v22.1.0/bin/node");
  // NVM_DIR replaces the folder under HOME, so 20.9.0 is found and the 22.1.0 there no longer
  // counts.
  t.env["NVM_DIR"] = (t.dir.path() / "nvm").string();
  t.file("nvm/versions/node/v18.20.4/bin/node");
  t.file("nvm/versions/node/v20.9.0/bin/node");
  EXPECT_EQ(t.find(), t.dir.path() / "nvm/versions/node/v20.9.0/bin/node");
  // Once fnm's fallback folder holds a version, even 16.0.0 goes before nvm's 20.9.0.
  t.file("data/fnm/node-versions/v16.0.0/installation/bin/node");
  EXPECT_EQ(t.find(), t.dir.path() / "data/fnm/node-versions/v16.0.0/installation/bin/node");
}

}  // namespace
}  // namespace tavix::indicators

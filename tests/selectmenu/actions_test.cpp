// The verbs with recording ports.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "selectmenu/actions.h"
#include "support/temp_dir.h"

namespace tavix::selectmenu {
namespace {

// Runs select menu actions against ports that write each call into one shared list, so a test can
// check both the returned text and which port was reached with what. A test builds a rig, passes a
// kind and a value through run, which turns the Status into "ok" or its error text, then compares
// the list. The list grows over the whole test, so later checks include earlier calls. The port
// lambdas hold the rig's address, so a rig must stay where it was built.
struct ActionRig {
  std::vector<std::string> calls;
  bool engine = true;
  ActionPorts ports;
  ActionRig() {
    ports.open = [this](const std::string& t) { calls.push_back("open " + t); };
    ports.reveal = [this](const std::string& t) { calls.push_back("reveal " + t); };
    ports.copy = [this](const std::string& t) -> Status {
      calls.push_back("copy " + t);
      return {};
    };
    // Leaves no entry of its own in calls. The engine flag is read at each call, so a test can
    // switch it off halfway.
    ports.search = [this](const std::string& t) -> std::optional<std::pair<std::string, std::string>> {
      if (!engine) return std::nullopt;
      return std::make_pair("https://s.cn/?q=" + t, "Sou");
    };
    ports.browser = [this](const std::string& b, const std::string& u) -> Status {
      calls.push_back(b + " " + u);
      return {};
    };
    ports.site = [this](const std::string& u, const std::string& title) -> Status {
      calls.push_back("site " + u + " " + title);
      return {};
    };
  }
  std::string run(const std::string& kind, const std::string& value) {
    Status st = run_select_action(ports, kind, value);
    return st.ok() ? "ok" : st.error();
  }
};

TEST(SelectActions, Mailto) {
  struct Row {
    const char* value;
    bool ok;
  } rows[] = {{"mailto:a@b.cn", true},       {"mailto:mailto:a@b.cn", true}, {"mailto:a b@c.cn", false},
              {"mailto:a@bcn", false},       {"mailto:@b.cn", false},        {"mailto:a@b.cn.", false},
              {"mailto:a@.b.cn", false},     {"mailto:a@b@c.cn", true},      {"mailto:a@", false}};
  for (const auto& r : rows) {
    ActionRig rig;
    EXPECT_EQ(rig.run("mailto", r.value), r.ok ? "ok" : "认不出这个邮箱地址") << r.value;
    // An accepted value reaches the open port unchanged, even with the prefix doubled; a refused
    // one must reach no port.
    EXPECT_EQ(rig.calls, r.ok ? std::vector<std::string>{std::string("open ") + r.value} : std::vector<std::string>{});
  }
}

TEST(SelectActions, OpenUrl) {
  ActionRig rig;
  EXPECT_EQ(rig.run("open_url", "HTTPS://Example.com/A"), "ok");
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"open HTTPS://Example.com/A"}));  // as written
  EXPECT_EQ(rig.run("open_url", "ftp://example.com"), "只支持 http/https 链接");
  EXPECT_EQ(rig.run("open_url", "file:///etc/passwd"), "只支持 http/https 链接");
  EXPECT_EQ(rig.run("open_url", "example.com"), "relative URL without a base");
  // Still the one entry from the first run: the three refused values opened nothing.
  EXPECT_EQ(rig.calls.size(), 1u);
}

TEST(SelectActions, PathsCopyAndSearches) {
  tavix::testing::TempDir tmp;
  ActionRig rig;
  // A directory that really exists, since both path actions answer with an error for a missing
  // one.
  std::string dir = tmp.path().string();
  EXPECT_EQ(rig.run("open_path", dir), "ok");
  EXPECT_EQ(rig.run("reveal_path", dir), "ok");
  EXPECT_EQ(rig.run("open_path", dir + "/gone"), "文件不存在");
  EXPECT_EQ(rig.run("reveal_path", dir + "/gone"), "文件不存在");
  EXPECT_EQ(rig.run("copy", "  x "), "ok");
  EXPECT_EQ(rig.run("search_edge", "q"), "ok");
  EXPECT_EQ(rig.run("search_chrome", "q"), "ok");
  EXPECT_EQ(rig.run("search_builtin", "q"), "ok");
  // Eight runs but six entries, because the two missing paths stop before their ports. The copied
  // text keeps its outer spaces: "copy " followed by "  x ".
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"open " + dir, "reveal " + dir, "copy   x ", "edge https://s.cn/?q=q",
                                                 "chrome https://s.cn/?q=q", "site https://s.cn/?q=q Sou"}));
  rig.engine = false;
  EXPECT_EQ(rig.run("search_builtin", "q"), "没有可用的搜索引擎");
  EXPECT_EQ(rig.run("search_edge", "q"), "没有可用的搜索引擎");
  // Kinds match by exact case, so "Copy" is not "copy".
  EXPECT_EQ(rig.run("Copy", "x"), "认不出的动作：Copy");
}

TEST(SelectActions, EnglishTexts) {
  ActionRig rig;
  // This override is global, so it is reset at the end; otherwise later tests in the same process
  // would get English texts. The checks between are EXPECTs, which let a failing run still reach
  // the reset.
  LANG_OVERRIDE = LangOverride::English;
  EXPECT_EQ(rig.run("mailto", "mailto:x"), "Unrecognised email address");
  EXPECT_EQ(rig.run("open_url", "ftp://x.cn"), "Only http and https links are supported");
  EXPECT_EQ(rig.run("open_url", "nope"), "relative URL without a base");
  EXPECT_EQ(rig.run("open_path", "/no/such/file"), "The file does not exist");
  EXPECT_EQ(rig.run("Copy", "x"), "Unknown action: Copy");
  rig.engine = false;
  EXPECT_EQ(rig.run("search_chrome", "x"), "No usable search engine");
  LANG_OVERRIDE = LangOverride::Unset;
}

}  // namespace
}  // namespace tavix::selectmenu

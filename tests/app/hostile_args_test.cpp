// Page calls a hostile page could make, through the program's own command
// table and dispatcher: payloads nested past the reader's limit, and the
// object form of enumeration arguments.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "prefs/prefs_file.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {
using namespace tavix::kernel;
using nlohmann::json;
using tavix::testing::CallRecorder;

// Builds a program with two workers over a fake shell and a temporary folder, then sends raw JSON
// payloads through Program::invoke and checks the recorded answers. Every call goes through the
// fixture's call, which waits for its answer, so a test can read prefs.json straight after it. One
// program serves all calls of a test and its stored preferences carry over, which the second test
// relies on: its cases must run in their listed order.
class HostileArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramOptions o;
    o.runtime.workers = 2;
    o.delayed_prebuild = false;
    app_ = std::make_unique<Program>(tavix::testing::shell_only_desktop(shell_), tavix::testing::paths_in(dir_),
                                     std::move(o));
  }
  void TearDown() override { app_.reset(); }
  const CommandTable& rows() const { return app_->table(); }

  // A fresh recorder per call keeps earlier answers out. If none arrives, the caller gets a failed
  // answer instead of an index past the end of the empty list.
  CallRecorder::Answer call(const std::string& name, const std::string& payload) {
    CallRecorder rec;
    EXPECT_TRUE(app_->invoke(rec.call(name, payload, "settings"))) << name;
    auto a = rec.wait_for(1);
    EXPECT_EQ(a.size(), 1u) << name;
    return a.empty() ? CallRecorder::Answer{false, "<none>"} : a[0];
  }

  tavix::testing::TempDir dir_;
  platform::FakeShell shell_;
  // Declared after the folder and shell it is built from, so it is also destroyed before them.
  std::unique_ptr<Program> app_;
};

// Wraps inner in depth arrays: depth 2 with the default gives [[1]], and depth 0 gives inner
// alone.
std::string nested(size_t depth, const std::string& inner = "1") {
  std::string s;
  s.reserve(depth * 2 + inner.size());
  s.append(depth, '[');
  s += inner;
  s.append(depth, ']');
  return s;
}

TEST_F(HostileArgsTest, PayloadsPastTheNestingLimitAreRefusedByEveryRecordRow) {
  size_t record_rows = 0;
  for (const CommandRow& row : rows().rows()) {
    for (const Param& p : row.params) {
      if (p.kind != ParamKind::Arg || p.type != ArgType::Record) continue;
      ++record_rows;
      // 128 is the first refused depth, as the 127 levels further down pass; 100000 must get the
      // same answer.
      for (size_t depth : {size_t{128}, size_t{100000}}) {
        SCOPED_TRACE(row.name + " " + p.key + " depth " + std::to_string(depth));
        // The value as the argument itself (one level for the payload object).
        auto a = call(row.name, "{\"" + p.key + "\":" + nested(depth - 1) + "}");
        EXPECT_FALSE(a.ok);
        // A rejection is itself a JSON string, so it is parsed before its text is compared.
        std::string text = json::parse(a.json).get<std::string>();
        EXPECT_EQ(text.rfind("invalid args `", 0), 0u) << text;
        EXPECT_NE(text.find("`" + row.name + "`"), std::string::npos) << text;
        EXPECT_NE(text.find("recursion limit exceeded"), std::string::npos) << text;
      }
    }
  }
  // Without this floor, a table lacking record arguments would pass the loop with nothing checked.
  EXPECT_GE(record_rows, 4u);  // save_item, save_prefs, apply_sync_state's three at least
  // Deep inside an otherwise good icons value, and one level under the limit.
  auto deep_icons = call("apply_sync_state", R"({"items":[],"icons":{"a":)" + nested(200) +
                                                 R"(},"blobs":{},"updatedAt":""})");
  EXPECT_FALSE(deep_icons.ok);
  // One payload object plus 126 arrays makes 127 levels.
  auto at_limit = call("get_sync_state", R"({"need":[],"x":)" + nested(126) + "}");
  EXPECT_TRUE(at_limit.ok) << at_limit.json;
  // The program is still serving.
  auto alive = call("list_items", "{}");
  EXPECT_TRUE(alive.ok) << alive.json;
}

TEST_F(HostileArgsTest, EnumerationArgumentsTakeTheObjectForm) {
  struct Case {
    const char* payload;
    const char* error;  // "" when accepted
    // The left chord expected in prefs.json after the case; the right-side case and the refused
    // ones leave it at F2.
    const char* stored_left;
  };
  const Case cases[] = {
      {R"({"side":"left","chord":"F1"})", "", "F1"},
      {R"({"side":{"left":null},"chord":"F2"})", "", "F2"},
      {R"({"side":{"right":null},"chord":"F3"})", "", "F2"},
      {R"({"side":{"left":null,"right":null},"chord":"F4"})",
       "invalid args `side` for command `set_edge_hotkey`: invalid value: map, expected map with a single key", "F2"},
      {R"({"side":{"up":null},"chord":"F4"})",
       "invalid args `side` for command `set_edge_hotkey`: unknown variant `up`, expected one of `left`, `right`", "F2"},
      {R"({"side":{"left":1},"chord":"F4"})",
       "invalid args `side` for command `set_edge_hotkey`: invalid type: integer `1`, expected unit variant", "F2"},
      {R"({"side":0,"chord":"F4"})",
       "invalid args `side` for command `set_edge_hotkey`: invalid type: integer `0`, expected one of `left`, `right`",
       "F2"},
      {R"({"side":"LEFT","chord":"F4"})",
       "invalid args `side` for command `set_edge_hotkey`: unknown variant `LEFT`, expected one of `left`, `right`",
       "F2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto a = call("set_edge_hotkey", c.payload);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(a.ok) << a.json;
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.json, json(c.error).dump());
    }
    EXPECT_EQ(prefs::load_prefs(app_->paths().config).edgeHotkeyLeft, c.stored_left);
  }
  // Still the third case's chord: no refused F4 reached the right side either.
  EXPECT_EQ(prefs::load_prefs(app_->paths().config).edgeHotkeyRight, "F3");
}

}  // namespace
}  // namespace tavix::app

#include "conf/small_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace tavix::conf {
namespace {

struct Recording : Features {
  std::vector<std::string> calls;
  Status write_result;
  Status set_minimize_on_blur_pref(std::string_view l, bool on) override {
    calls.push_back("blur " + std::string(l) + (on ? " on" : " off"));
    return write_result;
  }
  Status write_notebook_rail(bool on) override {
    calls.push_back(on ? "rail on" : "rail off");
    return write_result;
  }
  Status relayout_panel(std::string_view l) override {
    calls.push_back("relayout " + std::string(l));
    return {};
  }
  bool exchange_edge_capture(bool on) override {
    calls.push_back(on ? "capture on" : "capture off");
    return !on;
  }
  void unregister_all_hotkeys() override { calls.push_back("unregister"); }
  void register_hotkeys_from_prefs() override { calls.push_back("register"); }
};

TEST(SmallCommands, PanelLabelsAreExact) {
  Recording f;
  EXPECT_EQ(set_panel_minimize_on_blur(f, "Search", true).error(), "unknown panel: Search");
  EXPECT_TRUE(f.calls.empty());  // nothing read or written
  EXPECT_TRUE(set_panel_minimize_on_blur(f, "search", true).ok());
  EXPECT_EQ(f.calls, std::vector<std::string>{"blur search on"});
  EXPECT_EQ(*panel_minimize_on_blur_state(f, "searchbar"), false);
}

TEST(SmallCommands, NotebookRailRelayoutsOnlyAfterASuccessfulWrite) {
  Recording f;
  EXPECT_TRUE(set_notebook_rail(f, true).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"rail on", "relayout notebook"}));
  f.calls.clear();
  f.write_result = err("写入失败");
  EXPECT_EQ(set_notebook_rail(f, false).error(), "写入失败");
  EXPECT_EQ(f.calls, std::vector<std::string>{"rail off"});
}

TEST(SmallCommands, EdgeCaptureReleasesAndRestoresHotkeys) {
  Recording f;
  EXPECT_TRUE(set_edge_hotkey_capture(f, true).ok());
  EXPECT_TRUE(set_edge_hotkey_capture(f, false).ok());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"capture on", "unregister", "capture off", "register"}));
}

TEST(SmallCommands, CommandsThatNeverFail) {
  Features none;
  EXPECT_TRUE(clear_media_password(none).ok());
}

TEST(SmallCommands, TerminalNeedsAnExistingFolder) {
  testing::TempDir tmp;
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  for (auto p : {(tmp / "gone").string(), (tmp / "file").string(), std::string()}) {
    if (p.ends_with("file")) std::ofstream(p) << "x";
    lines.clear();
    auto st = ctx_explorer_terminal(p);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "那个文件夹不在了：" + p);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[ctx] 那个文件夹不在了：" + p);
  }
  set_log_sink(nullptr);
}

}  // namespace
}  // namespace tavix::conf

#include "conf/small_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::conf {
namespace {

struct Recording : Features {
  std::vector<std::string> calls;
  bool exchange_edge_capture(bool on) override {
    calls.push_back(on ? "capture on" : "capture off");
    return !on;
  }
  void unregister_all_hotkeys() override { calls.push_back("unregister"); }
  void register_hotkeys_from_prefs() override { calls.push_back("register"); }
};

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

}  // namespace
}  // namespace tavix::conf

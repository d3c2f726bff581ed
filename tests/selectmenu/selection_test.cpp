// Where the selected text comes from: the accessibility tree first, then
// PRIMARY under its owner and time rules.
#include <gtest/gtest.h>

#include "platform/fake_clipboard.h"
#include "selectmenu/selection.h"

namespace tavix::selectmenu {
namespace {

using std::chrono::milliseconds;

// The query callback notes each question as kind@x,y/max and answers with a ready future. It
// captures this, and src.primary points at the rig's own clip, so a rig must stay where it was
// built.
struct SelRig {
  platform::FakeClipboard clip;
  std::vector<std::string> asked;
  std::optional<std::string> at_release, at_press;
  SelectionSources src;
  SelRig() {
    src.query = [this](std::int32_t kind, std::int32_t x, std::int32_t y,
                       std::int32_t max) -> std::optional<SelectionFuture> {
      asked.push_back(std::to_string(kind) + "@" + std::to_string(x) + "," + std::to_string(y) + "/" +
                      std::to_string(max));
      std::promise<std::optional<std::string>> p;
      // x alone tells the two ends of the drag apart: drag() presses at x = 10 and releases at x =
      // 30.
      p.set_value(x == 30 ? at_release : at_press);
      return p.get_future();
    };
    src.primary = &clip;
    src.window_pid = [](std::uint32_t w) { return w == 0x400001 ? 500u : 600u; };
  }
  std::optional<std::string> drag(std::uint32_t pid = 500, std::uint32_t press_time = 1000) {
    return drag_selection(src, {10, 10, 30, 12, press_time}, pid);
  }
};

TEST(SelectSelection, TreeAtReleaseThenPress) {
  SelRig r;
  r.at_release = "from release";
  EXPECT_EQ(r.drag(), "from release");
  r.at_release.reset();
  r.at_press = "from press";
  EXPECT_EQ(r.drag(), "from press");
  // The first drag asks once, because the release point answers. The second gets nothing there and
  // goes on to the press point, which makes three questions in order.
  EXPECT_EQ(r.asked, (std::vector<std::string>{"1@30,12/256", "1@30,12/256", "1@10,10/256"}));
}

TEST(SelectSelection, PrimaryUnderItsRules) {
  struct Row {
    const char* name;
    std::uint32_t owner, time;
    milliseconds answer_after;
    std::optional<std::string> want;
  } rows[] = {
      {"the target's own, after the press", 0x400001, 1200, milliseconds(0), "xterm text"},
      {"set at the press", 0x400001, 1000, milliseconds(0), "xterm text"},
      {"another process's owner", 0x500001, 1200, milliseconds(0), std::nullopt},
      {"set before the press", 0x400001, 999, milliseconds(0), std::nullopt},
      {"time unknown", 0x400001, 0, milliseconds(0), std::nullopt},
      {"a slow owner past 900 ms", 0x400001, 1200, milliseconds(901), std::nullopt},
      {"answers at 900 ms", 0x400001, 1200, milliseconds(900), "xterm text"},
  };
  for (const auto& row : rows) {
    // A fresh rig has no tree answers, so each row falls through to PRIMARY. The press is at 1000:
    // an owner from 999 is too early, one from 1000 still counts.
    SelRig r;
    r.clip.set_primary(platform::ClipboardPort::PrimaryOwner{row.owner, row.time}, "xterm text", row.answer_after);
    EXPECT_EQ(r.drag(), row.want) << row.name;
  }
  // Across the X time wrap: taken 16 ms after a press at 0xFFFFFFF8.
  SelRig w;
  // 8 - 0xFFFFFFF8 is 16 in 32-bit unsigned arithmetic, so the owner is newer than the press,
  // though a plain comparison of the two numbers would call it older.
  w.clip.set_primary(platform::ClipboardPort::PrimaryOwner{0x400001, 8}, "wrapped");
  EXPECT_EQ(w.drag(500, 0xFFFFFFF8u), "wrapped");
  EXPECT_EQ(w.clip.primary_waits().back(), milliseconds(900));
}

TEST(SelectSelection, PrimaryIsCutAndNeedsAnOwner) {
  SelRig r;
  EXPECT_FALSE(r.drag());  // nobody owns PRIMARY
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "\u00E9";
  r.clip.set_primary(platform::ClipboardPort::PrimaryOwner{0x400001, 2000}, long_text);
  auto t = r.drag();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 512u);  // 256 two-byte characters
  // Without the press-time rule (the context menu's questions) an older owner counts.
  r.clip.set_primary(platform::ClipboardPort::PrimaryOwner{0x400001, 5}, "older");
  // Time 5 lies before drag()'s default press at 1000; passing nullopt lifts the time rule, while
  // the owner still belongs to process 500.
  EXPECT_EQ(primary_selection(r.src, 500, std::nullopt), "older");
}

}  // namespace
}  // namespace tavix::selectmenu

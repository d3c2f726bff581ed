// The drag's checks in their order and the one-drag-at-a-time flag.
#include <gtest/gtest.h>

#include "clipboard/history_fixture.h"
#include "clipdrag/drag.h"
#include "core/log.h"
#include "platform/fake_file_drag.h"

namespace tavix::clipdrag {
namespace {

// Posted work is collected instead of run, so a test can look at the state between a request and
// the start of its drag.
struct DragTest : testing::HistoryTest {
  platform::FakeFileDrag src;
  std::vector<std::function<void()>> posted;
  bool post_ok = true;
  // With post_ok false the function is dropped and false returned, as when the work cannot be
  // posted.
  ClipDrag drag{&src, [this](std::function<void()> fn) {
                  if (!post_ok) return false;
                  posted.push_back(std::move(fn));
                  return true;
                }};
  std::string a = (config() / "a").string(), b = (config() / "b").string(), c = (config() / "c").string();

  void SetUp() override {
    for (auto* p : {&a, &b, &c}) testing::spit(*p, "x");
    src.add_window("note_1");
    src.set_button(true);
  }
  std::string files(std::vector<std::string> paths) { return h->store(clipboard::FilesCapture{std::move(paths)}); }
  void run_posted() {
    for (auto& fn : posted) fn();
    posted.clear();
  }
};

// Each request gets one check further than the one before, so the order of the calls mirrors the
// order of the checks.
TEST_F(DragTest, ChecksInOrder) {
  std::string text = h->store(clipboard::TextCapture{"x"});
  // A path that does not exist can still be stored; whether the files are there is checked when a
  // drag is requested.
  std::string gone = files({(config() / "nope").string()});
  std::string ok = files({a});
  EXPECT_EQ(drag.request(*h, "zz/", "note_1").error(), "这条记录已经不在了");
  EXPECT_EQ(drag.request(*h, text, "note_1").error(), "这条记录不是文件");
  EXPECT_EQ(drag.request(*h, gone, "note_1").error(), "这些文件已经不在了");
  src.set_button(false);
  EXPECT_EQ(drag.request(*h, ok, "note_1").error(), "鼠标已经松开");
  // A refused request must not leave the flag set, or every later drag would be turned away as a
  // second one.
  EXPECT_FALSE(drag.in_drag());
  src.set_button(true);
  EXPECT_EQ(drag.request(*h, ok, "note_9").error(), "window not found: note_9");
  EXPECT_FALSE(drag.in_drag()) << "cleared when the window is missing";
  post_ok = false;
  EXPECT_FALSE(drag.request(*h, ok, "note_1"));
  EXPECT_FALSE(drag.in_drag()) << "cleared when the post fails";
}

TEST_F(DragTest, OneDragAtATimeAndTheFlagClearsWhenItEnds) {
  std::filesystem::remove(b);
  std::string id = files({a, b, c});
  ASSERT_TRUE(drag.request(*h, id, "note_1"));
  // The flag is already up before the posted work runs, which is why the second request is refused
  // at once.
  EXPECT_TRUE(drag.in_drag());
  EXPECT_EQ(drag.request(*h, id, "note_1").error(), "已经有一个拖动在进行");
  run_posted();
  ASSERT_TRUE(src.last());
  EXPECT_EQ(src.last()->second, (std::vector<std::string>{a, c})) << "the deleted file is left out, order kept";
  EXPECT_TRUE(drag.in_drag()) << "the drag is still under way";
  src.finish();
  EXPECT_FALSE(drag.in_drag());

  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  // The failure comes inside the posted work, after the request has already succeeded, so it can
  // reach only the log. The flag must be cleared there too.
  src.fail_next("no drag source");
  ASSERT_TRUE(drag.request(*h, id, "note_1"));
  run_posted();
  // The sink refers to the local lines, so it is removed before they go out of scope.
  set_log_sink(nullptr);
  EXPECT_FALSE(drag.in_drag());
  EXPECT_EQ(lines, (std::vector<std::string>{"[clip] drag: no drag source"}));
}

}  // namespace
}  // namespace tavix::clipdrag

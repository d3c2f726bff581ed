// The listener's rounds: bursts, the second look after nothing, the
// preference, and the worker thread driven by the clipboard's own changes.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "clipboard/history_fixture.h"
#include "clipcapture/listener.h"
#include "clipcapture/writer.h"
#include "core/log.h"
#include "platform/fake_clipboard.h"
#include "support/fake_clock.h"

namespace tavix::clipcapture {
namespace {

// The listener is given pointers to the members above it. It is declared last and so destroyed
// first, which keeps them alive until a running worker has stopped.
struct ListenerTest : testing::HistoryTest {
  platform::FakeClipboard cb;
  std::atomic<std::uint32_t> own{0};
  testing::FakeClock clock;
  std::atomic<bool> enabled{true};
  std::unique_ptr<ClipListener> listener = std::make_unique<ClipListener>(
      ListenerDeps{&cb, h.get(), &own, &clock, [this] { return enabled.load(); }});
};

TEST_F(ListenerTest, ABurstOfNotificationsIsOneCapture) {
  cb.set_foreign({{"UTF8_STRING", "hello"}});
  // Twenty notifications are taken by a single round, which asks the clipboard for its targets
  // once.
  for (int i = 0; i < 20; ++i) listener->notify();
  ASSERT_TRUE(listener->round());
  EXPECT_EQ(cb.target_requests(), 1);
  EXPECT_EQ(h->rows().size(), 1u);
  // After close() a round with nothing queued returns false instead of waiting, which shows that
  // no notification was left over.
  listener->close();
  EXPECT_FALSE(listener->round()) << "nothing was left queued";
}

TEST_F(ListenerTest, OwnWriteIsLookedAtTwiceAndNeverStored) {
  ClipWriter w(&cb, own, h->files());
  // The writer notes its own write in the shared own number, by which the listener knows it again.
  ASSERT_TRUE(w.set_text("mine"));
  listener->notify();
  ASSERT_TRUE(listener->round());
  // The first look finds nothing to take, so the round waits 60 ms on the fake clock and looks
  // once more; hence two requests and one sleep.
  EXPECT_EQ(cb.target_requests(), 2);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(60)}));
  EXPECT_TRUE(h->rows().empty());
}

TEST_F(ListenerTest, DisabledDropsTheChange) {
  enabled = false;
  cb.set_foreign({{"UTF8_STRING", "hello"}});
  listener->notify();
  ASSERT_TRUE(listener->round());
  // The preference is asked before the clipboard is touched.
  EXPECT_EQ(cb.target_requests(), 0);
  // Turning it on stores nothing by itself. The next notification does, and it takes whatever the
  // clipboard holds then.
  enabled = true;
  listener->notify();
  ASSERT_TRUE(listener->round());
  EXPECT_EQ(h->rows().size(), 1u) << "the content at the next change";
}

TEST_F(ListenerTest, BusyClipboardIsLoggedAndTheChangeLost) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  cb.set_foreign({{"UTF8_STRING", "hello"}});
  // Busy for longer than one round keeps trying. The round still returns true, so the listener
  // goes on, but this change is not queued again.
  cb.set_busy(10);
  listener->notify();
  ASSERT_TRUE(listener->round());
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[clip] 剪贴板被其他程序占用"}));
  EXPECT_TRUE(h->rows().empty());
}

TEST_F(ListenerTest, WatchFailureIsLoggedAndNoWorkerStarts) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view l) { lines.emplace_back(l); });
  cb.watch_error = "no XFIXES";
  EXPECT_FALSE(listener->start());
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[clip] 无法监听剪贴板：no XFIXES"}));
}

TEST_F(ListenerTest, WorkerStoresWhatAnotherProgramCopies) {
  ASSERT_TRUE(listener->start());
  cb.set_foreign({{"UTF8_STRING", "from xclip"}});
  // Waits for the worker thread for at most 500 times 5 ms, 2.5 seconds.
  for (int i = 0; i < 500 && h->rows().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(h->rows().size(), 1u);
  EXPECT_EQ(h->rows()[0].text, "from xclip");
  listener.reset();  // joins the worker
}

}  // namespace
}  // namespace tavix::clipcapture

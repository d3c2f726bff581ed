// The worker on its own thread with the real menu window on a fake shell:
// long presses decided on the injected clock, shows and hides in message
// order, the stale close, and the focus-loss rule.
#include "ctxmenu/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ctx_rig.h"
#include "ctxmenu/window.h"

namespace tavix::ctxmenu {
namespace {

using namespace testing;

// The test thread pumps the fake shell while the worker runs on its own thread; the clock, the
// lines and the shared state serve both sides. worker is declared last and so destroyed first,
// before the window it holds a bare pointer to.
struct Rig {
  ManualClock clock;
  Lines lines;
  platform::FakeShell shell;
  platform::FakeWindowControl windows{shell};
  CtxShared shared;
  std::atomic<std::int32_t> px{200}, py{100};
  std::unique_ptr<CtxMenuWindow> window;
  std::unique_ptr<CtxWorker> worker;

  Rig() {
    shared.enabled = true;
    shared.grab_held = true;
    shared.hold_ms = 500;
    WindowDeps w;
    w.shared = &shared;
    w.shell = &shell;
    w.windows = &windows;
    w.monitors = [] { return std::vector<platform::MonitorSnap>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, true, "A"}}; };
    // worker is still null here; the lambda reads it when called, so nothing may be sent before
    // the constructor ends.
    w.send = [this](CtxMsg m) { worker->send(std::move(m)); };
    w.clock = &clock;
    w.log = lines.sink();
    window = std::make_unique<CtxMenuWindow>(std::move(w));
    WorkerDeps d;
    d.shared = &shared;
    d.clock = &clock;
    d.surface = window.get();
    d.pointer = [this] { return std::optional<std::pair<std::int32_t, std::int32_t>>({px.load(), py.load()}); };
    d.log = lines.sink();
    worker = std::make_unique<CtxWorker>(std::move(d));
  }
  ~Rig() { worker->stop(); }

  void start() { ASSERT_TRUE(worker->start().ok()); }
  bool wait_line(const std::string& part) { return pump_until(shell, [&] { return lines.has(part); }); }
  bool shown() { return shell.is_visible(kMenuLabel); }
};

CtxHit hit(const char* exe = "xterm", platform::XWindowId root = 77) { return CtxHit{exe, "XTerm", root, root, 4242}; }
HookEvent at(std::int32_t x, std::int32_t y) { return HookEvent{x, y, 0, 1000, 0}; }

TEST(CtxWorker, AHoldLetGoBeforeTheThresholdOpensNothing) {
  Rig r;
  r.start();
  r.worker->send(msg::Hold{0, at(200, 100), hit()});
  // Waiting for this line makes sure the worker has taken the hold before the clock moves;
  // otherwise the 500 ms could be counted from after the step and not run out.
  ASSERT_TRUE(r.wait_line("按住 t=1000"));
  r.shared.up_count = 1;  // the hook saw the release
  r.worker->send(msg::Release{at(200, 100)});
  r.clock.advance(500ms);
  ASSERT_TRUE(r.wait_line("长按没成（已经松开了），这次不弹"));
  EXPECT_FALSE(r.shown());
}

TEST(CtxWorker, FivePixelsAwayCancelsFourDoNot) {
  {
    Rig r;
    r.start();
    // The hold began at x 200, so 205 is 5 px off and already too far; in the block below, y 104
    // against 100 is 4 px and still counts as held.
    r.px = 205;
    r.worker->send(msg::Hold{0, at(200, 100), hit()});
    ASSERT_TRUE(r.wait_line("按住"));
    r.clock.advance(500ms);
    ASSERT_TRUE(r.wait_line("长按没成（指针移了 5px），这次不弹"));
  }
  {
    Rig r;
    r.start();
    r.py = 104;
    r.worker->send(msg::Hold{0, at(200, 100), hit()});
    ASSERT_TRUE(r.wait_line("按住"));
    r.clock.advance(499ms);
    // Real time, not the injected clock: it gives the worker a chance to decide too early.
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(r.lines.has("长按到") || r.lines.has("长按没成"));  // not yet
    r.clock.advance(1ms);
    ASSERT_TRUE(r.wait_line("长按到 500 ms，弹菜单"));
    ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown(); }));
    EXPECT_TRUE(r.shared.menu_shown.load());
    EXPECT_EQ(r.shared.menu_left.load(), 208);
    // Placed from where the press began: 100 + 6 = 106, although the pointer is now at y 104,
    // which would give 110.
    EXPECT_EQ(r.shared.menu_top.load(), 106);
    EXPECT_EQ(r.shared.target_root.load(), 77u);
  }
}

TEST(CtxWorker, TheThresholdSetToZeroMidHoldEndsIt) {
  Rig r;
  r.start();
  r.worker->send(msg::Hold{0, at(200, 100), hit()});
  ASSERT_TRUE(r.wait_line("按住"));
  // The clock is not moved, so the changed threshold alone has to end the hold.
  r.shared.hold_ms = 0;
  ASSERT_TRUE(r.wait_line("长按没成（阈值被改成了 0（长按关掉了）），这次不弹"));
}

TEST(CtxWorker, ASecondHoldReplacesTheFirst) {
  Rig r;
  // Both are waiting before the worker looks.
  r.worker->send(msg::Hold{0, at(200, 100), hit("first", 1)});
  r.worker->send(msg::Hold{0, at(200, 100), hit("second", 2)});
  r.start();
  ASSERT_TRUE(r.wait_line("/ second"));
  r.clock.advance(500ms);
  ASSERT_TRUE(r.wait_line("长按到"));
  ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown(); }));
  EXPECT_EQ(r.shared.target_root.load(), 2u);
  std::this_thread::sleep_for(60ms);
  int decided = 0;
  // rfind(x, 0) == 0 tests for a line starting with x. A line adds at most one, so a replaced hold
  // that was still decided would make the sum 2.
  for (const auto& l : r.lines.all()) decided += l.rfind("长按到", 0) == 0 || l.rfind("长按没成", 0) == 0;
  EXPECT_EQ(decided, 1);
}

TEST(CtxWorker, AStaleCloseLeavesTheNewerMenuUp) {
  Rig r;
  r.start();
  r.worker->send(msg::Press{true, at(200, 100), hit()});
  ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown(); }));
  auto first = r.window->shown_at();
  ASSERT_TRUE(first);
  // Without a show time this closes whichever menu is up; the later close names first and so must
  // not touch its successor.
  r.worker->send(msg::Close{"页面（Esc 或点行）", std::nullopt, std::nullopt});
  ASSERT_TRUE(pump_until(r.shell, [&] { return !r.shown(); }));
  // Gives the second menu a different show time; the discard line below reports the same 1200 ms.
  r.clock.advance(1200ms);
  r.worker->send(msg::Press{true, at(300, 100), hit()});
  ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown() && r.window->shown_at() != first; }));
  r.worker->send(msg::Close{"失去焦点", first, std::nullopt});
  ASSERT_TRUE(r.wait_line("关闭（失去焦点）说的是上一次菜单 —— 丢弃（那次之后又开了一次，晚了 1200ms）"));
  EXPECT_TRUE(r.shown());
  EXPECT_TRUE(r.shared.menu_shown.load());
}

TEST(CtxWorker, TheProgramsOwnWindowsGetNoMenu) {
  Rig r;
  r.start();
  r.worker->send(msg::Press{true, at(10, 10), CtxHit{"tavixdock.exe", "Tavixdock", 5, 5, 0}});
  // Messages are handled in the order sent, so once this menu is up the first press has been dealt
  // with.
  r.worker->send(msg::Press{true, at(10, 10), hit()});
  ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown(); }));
  EXPECT_EQ(r.shared.target_root.load(), 77u) << "the first press opened nothing";
}

TEST(CtxWindow, FocusLossRule) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.shell.create_window({.label = "other"}).ok());
  r.worker->send(msg::Press{true, at(200, 100), hit()});
  ASSERT_TRUE(pump_until(r.shell, [&] { return r.shown(); }));
  auto blur = [&] { r.window->on_window_event({std::string(kMenuLabel), platform::WindowEventKind::Blurred, false}); };
  // Focus to the target program: kept.
  r.shared.target_root = *r.windows.native_id("other");
  r.windows.set_active("other");
  blur();
  EXPECT_TRUE(r.lines.has("失焦，但新前台就是目标应用 —— 菜单留着"));
  r.shared.target_root = 77;
  // Focus inside the menu: kept.
  r.windows.set_active(std::string(kMenuLabel));
  blur();
  EXPECT_TRUE(r.lines.has("失焦，但新前台就是菜单自己（窗口内部换了焦点）—— 留着"));
  // Elsewhere within 500 ms: kept.
  r.windows.set_active("other");
  // Exactly 500 ms is still within the grace period; 1 ms more is past it.
  r.clock.advance(500ms);
  blur();
  EXPECT_TRUE(r.lines.has("失焦（开了 500ms，新前台 0x1）在宽限期内 —— 留着"));
  EXPECT_TRUE(r.shown());
  // After 500 ms: closed.
  r.clock.advance(1ms);
  blur();
  EXPECT_TRUE(r.lines.has("失焦，已稳定（开了 501ms，新前台 0x1）—— 请关闭"));
  // The window only asks for the close; the worker carries it out on its own thread, hence the
  // wait.
  ASSERT_TRUE(pump_until(r.shell, [&] { return !r.shown(); }));
  EXPECT_TRUE(r.lines.has("关闭（失去焦点，开了 501ms）"));
}

// Only a window of our own process can be a site window: a hit our process
// owns is looked up among our windows, a hit of another process is not,
// whatever its id.
TEST(CtxWorker, OnlyOurOwnWindowsAreLookedUpAsSiteWindows) {
  const std::uint32_t self = 777;
  for (std::uint32_t pid : {self, 4242u}) {
    SCOPED_TRACE(pid);
    Rig r;
    // Both rounds set up the same window and hit, so only the pid can make the difference.
    ASSERT_TRUE(r.shell.create_window({.label = "site-abc"}).ok());
    auto id = r.windows.native_id("site-abc");
    ASSERT_TRUE(id);
    // A second window object, because the one in Rig is built without a self_pid. The rig's worker
    // is not started; show is called directly.
    WindowDeps w;
    w.shared = &r.shared;
    w.shell = &r.shell;
    w.windows = &r.windows;
    w.send = [&r](CtxMsg m) { r.worker->send(std::move(m)); };
    w.clock = &r.clock;
    w.log = r.lines.sink();
    w.self_pid = self;
    CtxMenuWindow window(std::move(w));
    std::atomic<bool> finished{false};
    // show runs on another thread so that this one can pump the shell meanwhile.
    std::thread worker([&] {
      (void)window.show(CtxHit{"other", "Other", static_cast<platform::XWindowId>(*id), static_cast<platform::XWindowId>(*id), pid}, std::nullopt, 10, 10);
      finished = true;
    });
    bool done = pump_until(r.shell, [&] { return finished.load(); });
    // Joined before the ASSERT: returning with a joinable std::thread would end the program.
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(r.lines.has("-> Site（站点窗口 site-abc"), pid != 4242u);
    EXPECT_EQ(r.lines.has("-> Generic"), pid == 4242u);
  }
}

}  // namespace
}  // namespace tavix::ctxmenu

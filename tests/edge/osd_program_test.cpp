// The card as the volume thread runs it: windows made at the thread's start,
// shows from the volume worker and from the brightness post, a redraw when
// the media state changes, the windows destroyed at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "edge/module/module.h"
#include "fakes.h"
#include "platform/fake_osd.h"

namespace tavix::edge {
namespace {

using platform::FakeOsdDisplay;

// The volume thread owns its display; this one lends the test's fake and
// publishes what the test waits for.
class Lent final : public platform::OsdDisplay {
 public:
  // Both references belong to the rig, which has to outlive the program that owns this display.
  explicit Lent(FakeOsdDisplay& f, std::atomic<std::uint32_t>& play_pixel) : f_(f), play_pixel_(play_pixel) {}
  Status create(std::string& e) override { return f_.create(e); }
  void destroy() override { f_.destroy(); }
  std::uint64_t card_id() const override { return f_.card_id(); }
  std::uint64_t strip_id() const override { return f_.strip_id(); }
  std::uint32_t dpi() override { return f_.dpi(); }
  void draw_text(std::uint32_t* p, std::int32_t w, std::int32_t h, const platform::OsdText& t) override {
    f_.draw_text(p, w, h, t);
  }
  Status put(platform::OsdWindow w, const platform::OsdImage& img, std::optional<platform::OsdPoint> at) override {
    auto r = f_.put(w, img, at);
    // Sampled on the drawing thread and passed on through an atomic, so the test never reads the
    // strip's pixels while they are being redrawn. A failed put leaves the last sample in place.
    if (w == platform::OsdWindow::Strip && r) play_pixel_.store(f_.strip.at(79, 19));
    return r;
  }
  void show(platform::OsdWindow w) override { f_.show(w); }
  void hide(platform::OsdWindow w) override { f_.hide(w); }
  std::optional<Rect> window_rect(platform::OsdWindow w) override { return f_.window_rect(w); }
  std::optional<platform::OsdPoint> pointer() override { return f_.pointer(); }
  int fd() const override { return -1; }
  std::vector<platform::OsdInput> events() override { return f_.events(); }

 private:
  FakeOsdDisplay& f_;
  std::atomic<std::uint32_t>& play_pixel_;
};

// A player that starts paused and plays after any transport command.
class TogglePlayer : public platform::MprisPort {
 public:
  std::atomic<bool> playing{false};
  Status connect() override { return {}; }
  Result<std::vector<std::string>> players() override { return std::vector<std::string>{"org.mpris.MediaPlayer2.mpv"}; }
  Result<std::string> status(const std::string&) override { return std::string(playing ? "Playing" : "Paused"); }
  platform::PlayerReading read(const std::string&) override {
    platform::PlayerReading r;
    r.status = playing ? "Playing" : "Paused";
    r.title = "Tone";
    return r;
  }
  Status transport(const std::string&, int) override {
    // Set, not flipped: a second command would leave it playing.
    playing = true;
    return {};
  }
};

// Polls every 10 ms for about 5 s and returns as soon as the condition holds. The check after the
// loop catches a change made during the last sleep.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

struct ProgramRig {
  // Guards the lines, since the program's threads log while the test searches them.
  std::mutex mu;
  std::vector<std::string> lines;
  FakeOsdDisplay fake;
  std::atomic<std::uint32_t> play_pixel{0};
  // Points into the port that is moved to ports below. It stays good after finish(), because ports
  // belongs to the rig and not to the program.
  testing::FakeAudioPort* audio = nullptr;
  platform::EdgePorts ports;
  // Declared last so that it is destroyed first, before the fake, the pixel and the ports it uses.
  std::unique_ptr<EdgeProgram> edge;

  ProgramRig() {
    set_log_sink([this](std::string_view l) {
      std::lock_guard lk(mu);
      lines.emplace_back(l);
    });
    auto a = std::make_unique<testing::FakeAudioPort>();
    audio = a.get();
    ports.audio = std::move(a);
    ports.mpris = std::make_unique<TogglePlayer>();
    // A factory, not a finished display: the thread that calls it gets its own Lent, and each one
    // draws into the same fake.
    ports.osd = [this] { return std::make_unique<Lent>(fake, play_pixel); };
    EdgeProgramDeps d;
    d.ports = &ports;
    d.monitors = [] { return std::vector<NamedMonitor>{{{0, 0, 1920, 1080}, "A", true}}; };
    edge = std::make_unique<EdgeProgram>(std::move(d));
  }
  ~ProgramRig() { set_log_sink(nullptr); }
  void start() {
    AppPrefs p;
    p.edgeScroll = true;
    edge->start(p);
    // Until the volume thread has published its mailbox there is nothing to post a show to. A
    // failed ASSERT here leaves only start(), not the test that called it.
    ASSERT_TRUE(eventually([&] { return edge->state.volume_box.load() != nullptr; }));
  }
  // Destroying the program ends its threads; the tests read the fake display and the audio level
  // after this, without a lock.
  void finish() { edge.reset(); }
  bool logged(const std::string& line) {
    std::lock_guard lk(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST(EdgeOsdProgram, VolumeBrightnessAndMediaReachTheCard) {
  ProgramRig r;
  r.start();
  OsdState& st = r.edge->osd_state;
  EXPECT_NE(st.card.load(), 0u);

  EXPECT_TRUE(r.edge->hook_wheel(1500, 2, 1000, 120));
  // One notch of 120 is two points, so the fake's starting volume of 50 becomes 52.
  ASSERT_TRUE(eventually([&] { return st.visible && st.level == 52 && !st.brightness_mode; }));

  // What the brightness thread sends.
  osd_post(st, r.edge->state.volume_box.load(), true, 30);
  ASSERT_TRUE(eventually([&] { return st.brightness_mode && st.level == 30 && !st.buttons_shown; }));

  // The volume goes from 52 to 54: the brightness post put 30 on the card but left the volume
  // alone.
  EXPECT_TRUE(r.edge->hook_wheel(1500, 2, 2000, 120));
  ASSERT_TRUE(eventually([&] { return !st.brightness_mode && st.level == 54 && st.buttons_shown; }));
  // The play triangle covers the middle button's centre while paused.
  ASSERT_TRUE(eventually([&] { return r.play_pixel == 0xFFF0F0F4u; }));

  // Playing: the media thread asks for a redraw and the pause bars leave a gap.
  r.edge->media.post_command(1);
  EXPECT_TRUE(eventually([&] { return r.play_pixel == 0xFF3A3A3Eu; }));

  r.finish();
  // The windows are taken down once, as part of ending the program.
  EXPECT_EQ(r.fake.destroys, 1);
  EXPECT_TRUE(r.fake.strip.argb.empty());
  EXPECT_NEAR(r.audio->sink.level, 0.54, 1e-9);
}

TEST(EdgeOsdProgram, NoCardAndTheVolumeStillWorks) {
  ProgramRig r;
  // Must be set before start(), because the windows are created as the volume thread begins.
  r.fake.create_error = "cannot open the display";
  r.start();
  EXPECT_EQ(r.edge->osd_state.card.load(), 0u);
  EXPECT_TRUE(r.edge->hook_wheel(1500, 2, 1000, 120));
  // Zero shows only that the worker has taken the wheel sum, so the level itself is checked after
  // finish().
  EXPECT_TRUE(eventually([&] { return r.edge->state.pending_volume == 0; }));
  r.finish();
  EXPECT_TRUE(r.logged("[edge] 提示窗建不起来（音量照常，没提示）：cannot open the display"));
  EXPECT_NEAR(r.audio->sink.level, 0.52, 1e-9);
  EXPECT_EQ(r.fake.card.shows, 0);
}

}  // namespace
}  // namespace tavix::edge

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "edge/card.h"
#include "edge/osd.h"
#include "platform/fake_osd.h"
#include "support/fake_clock.h"

namespace tavix::edge {
namespace {

using namespace std::chrono_literals;
using platform::FakeOsdDisplay;
using platform::OsdInput;
using K = platform::OsdInput::Kind;

constexpr std::uint32_t opaque(Rgb c) {
  return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

struct OsdRig {
  std::vector<std::string> lines;
  ScrollState scroll;
  OsdState st;
  FakeOsdDisplay dpy;
  tavix::testing::FakeClock clock;
  std::uint32_t play = 2;
  std::vector<int> sent;
  std::optional<Osd> osd;

  explicit OsdRig(bool create = true) {
    set_log_sink([this](std::string_view l) { lines.emplace_back(l); });
    const Rect mon{0, 0, 1920, 1080};
    scroll.publish_monitors({&mon, 1});
    scroll.last_x = 1500;
    scroll.last_y = 2;
    osd.emplace(OsdDeps{&st, &scroll, &dpy, &clock, [this] { return play; }, [this](int i) { sent.push_back(i); }});
    if (create) {
      EXPECT_EQ(osd->create_osd_windows(), std::nullopt);
    }
  }
  ~OsdRig() { set_log_sink(nullptr); }
  void after(std::chrono::milliseconds d) {
    clock.sleep_for(d);
    osd->tick();
  }
  void strip(K kind, int x, int y) { osd->on_strip(OsdInput{kind, x, y}); }
  // A point inside button i's circle but off its glyph.
  std::uint32_t button_bg(int i) const { return dpy.strip.at(60 * i + 19, 5); }
};

TEST(EdgeOsd, HiddenAfterTheLastShowUnlessThePointerRestsOnTheCard) {
  OsdRig r;
  r.osd->show(false, 52);
  EXPECT_TRUE(r.dpy.card.shown);
  EXPECT_TRUE(r.dpy.strip.shown);
  EXPECT_TRUE(r.st.visible);
  EXPECT_EQ(r.dpy.card.rect, (Rect{1368, 72, 1632, 194}));

  r.after(700ms);
  r.osd->show(false, 54);  // a later notch starts the wait again
  r.after(1199ms);
  EXPECT_TRUE(r.dpy.card.shown);
  r.after(1ms);
  EXPECT_FALSE(r.dpy.card.shown);
  EXPECT_FALSE(r.dpy.strip.shown);
  EXPECT_FALSE(r.st.visible);
  EXPECT_EQ(r.osd->deadline(), std::nullopt);

  // The card's rectangle counts its left and top edges, not its right and bottom.
  struct Case {
    platform::OsdPoint p;
    bool stays;
  } cases[] = {{{1368, 72}, true}, {{1631, 193}, true}, {{1632, 100}, false}, {{1400, 194}, false},
               {{1367, 100}, false}, {{1500, 71}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y));
    r.osd->show(false, 52);
    r.dpy.pointer_at = c.p;
    r.after(1200ms);
    EXPECT_EQ(r.dpy.card.shown, c.stays);
    if (c.stays) {
      // Kept while it rests there; gone at the next tick after it leaves.
      r.after(1200ms);
      EXPECT_TRUE(r.dpy.card.shown);
      r.dpy.pointer_at = platform::OsdPoint{10, 900};
      r.after(1199ms);
      EXPECT_TRUE(r.dpy.card.shown);
      r.after(1ms);
      EXPECT_FALSE(r.dpy.card.shown);
    }
  }
  // Neither the rectangle nor the pointer readable: hidden.
  r.osd->show(false, 52);
  r.dpy.pointer_at.reset();
  r.after(1200ms);
  EXPECT_FALSE(r.dpy.card.shown);
}

TEST(EdgeOsd, PressSendsAtOnceAndShowsPressedUntilReleaseOrLeave) {
  OsdRig r;
  r.osd->show(false, 52);
  EXPECT_EQ(r.button_bg(1), opaque(kButtonIdle));

  r.strip(K::Move, 79, 19);
  EXPECT_EQ(r.st.hover, 1);
  EXPECT_EQ(r.button_bg(1), opaque(kButtonHover));
  int puts = r.dpy.strip.puts;
  r.strip(K::Move, 80, 20);  // same button: nothing to draw
  EXPECT_EQ(r.dpy.strip.puts, puts);

  r.clock.sleep_for(1000ms);
  r.strip(K::Press, 79, 19);
  EXPECT_EQ(r.sent, (std::vector<int>{1}));  // on the press, not the release
  EXPECT_EQ(r.st.pressed, 1);
  EXPECT_EQ(r.button_bg(1), opaque(kButtonPressed));
  // The press restarted the wait: 1.2 s from the press, not from the show.
  r.after(1199ms);
  EXPECT_TRUE(r.dpy.card.shown);
  r.strip(K::Release, 79, 19);
  EXPECT_EQ(r.st.pressed, -1);
  EXPECT_EQ(r.button_bg(1), opaque(kButtonHover));

  r.strip(K::Press, 10, 10);
  EXPECT_EQ(r.button_bg(0), opaque(kButtonPressed));
  r.strip(K::Leave, -1, 10);
  EXPECT_EQ(r.st.pressed, -1);
  EXPECT_EQ(r.st.hover, -1);
  EXPECT_EQ(r.button_bg(0), opaque(kButtonIdle));
  EXPECT_EQ(r.button_bg(1), opaque(kButtonIdle));

  // Between the circles and below them nothing is sent.
  r.strip(K::Press, 48, 19);
  r.strip(K::Press, 79, 38);
  EXPECT_EQ(r.sent, (std::vector<int>{1, 0}));
  EXPECT_EQ(r.st.pressed, -1);
}

TEST(EdgeOsd, HitTestFollowsTheDrawnScale) {
  OsdRig r;
  r.dpy.dpi_value = 144;
  r.osd->show(false, 52);
  EXPECT_EQ(r.dpy.card.rect, (Rect{1302, 72, 1698, 255}));  // 396 x 183
  EXPECT_EQ(r.dpy.strip.rect, (Rect{1302 + 80, 72 + 102, 1302 + 80 + 237, 72 + 102 + 57}));
  r.strip(K::Press, 200, 20);  // 133 DIP: the third button
  r.strip(K::Press, 100, 20);  // 67 DIP: the second
  EXPECT_EQ(r.sent, (std::vector<int>{2, 1}));
}

TEST(EdgeOsd, BrightnessHidesTheStripAndVolumeBringsItBack) {
  OsdRig r;
  r.osd->show(true, 30);
  EXPECT_EQ(r.dpy.card.rect, (Rect{1368, 72, 1632, 146}));  // 74 high
  EXPECT_FALSE(r.dpy.strip.shown);
  EXPECT_FALSE(r.st.buttons_shown);
  ASSERT_EQ(r.dpy.texts.size(), 2u);
  EXPECT_EQ(r.dpy.texts[0].text, "亮度");
  EXPECT_EQ(r.dpy.texts[0].box, (Rect{20, 16, 244, 48}));
  EXPECT_EQ(r.dpy.texts[1].text, "30%");
  EXPECT_TRUE(r.dpy.texts[1].right);
  EXPECT_EQ(r.dpy.texts[1].weight, 600);
  // Pressing on a hidden strip does nothing.
  r.strip(K::Press, 79, 19);
  EXPECT_TRUE(r.sent.empty());

  r.osd->show(false, 40);
  EXPECT_EQ(r.dpy.card.rect.bottom - r.dpy.card.rect.top, 122);
  EXPECT_TRUE(r.dpy.strip.shown);
  EXPECT_EQ(r.dpy.texts[2].text, "音量");
  EXPECT_EQ(r.dpy.texts[2].box, (Rect{20, 16, 244, 44}));
  EXPECT_EQ(r.dpy.texts[3].text, "40%");

  // The level is kept within 0..100 and a show resets the marks.
  r.strip(K::Move, 79, 19);
  r.osd->show(false, 130);
  EXPECT_EQ(r.st.level, 100);
  EXPECT_EQ(r.st.hover, -1);
  EXPECT_EQ(r.dpy.texts.back().text, "100%");
}

TEST(EdgeOsd, PlayButtonGlyphFollowsTheMediaStateAndRedrawNeverShows) {
  OsdRig r;
  // Column 79 is the middle button's centre: inside the play triangle, and
  // the gap between the pause bars; column 75 is inside both.
  r.osd->redraw();
  EXPECT_FALSE(r.dpy.card.shown);
  EXPECT_FALSE(r.dpy.strip.shown);
  EXPECT_EQ(r.dpy.strip.at(79, 19), opaque(kGlyph));

  r.osd->show(false, 52);
  r.play = 1;
  r.osd->redraw();
  EXPECT_EQ(r.dpy.strip.at(79, 19), opaque(kButtonIdle));
  EXPECT_EQ(r.dpy.strip.at(75, 19), opaque(kGlyph));
  EXPECT_EQ(r.dpy.strip.at(83, 19), opaque(kGlyph));
  EXPECT_TRUE(r.dpy.strip.shown);
  // Previous and next keep their triangles: the bar edge and the tip.
  EXPECT_EQ(r.dpy.strip.at(11, 19), opaque(kGlyph));
  EXPECT_EQ(r.dpy.strip.at(147, 19), opaque(kGlyph));
  // On a pressed button the glyph is dark.
  r.strip(K::Press, 79, 19);
  EXPECT_EQ(r.dpy.strip.at(75, 19), opaque(kGlyphOnPressed));

  // Hidden again, a late redraw leaves both windows hidden.
  r.dpy.pointer_at.reset();
  r.after(1200ms);
  int shows = r.dpy.card.shows;
  r.play = 2;
  r.osd->redraw();
  EXPECT_EQ(r.dpy.card.shows, shows);
  EXPECT_FALSE(r.dpy.strip.shown);
  EXPECT_FALSE(r.st.visible);
}

TEST(EdgeOsd, FailuresAndTheirLines) {
  {
    OsdRig r(false);
    r.dpy.create_error = "cannot open the display";
    EXPECT_EQ(r.osd->create_osd_windows(), "cannot open the display");
    EXPECT_EQ(r.st.card, 0u);
  }
  {
    // Without a strip volume cards are short and nothing can be pressed.
    OsdRig r(false);
    r.dpy.strip_create_error = "BadAlloc";
    EXPECT_EQ(r.osd->create_osd_windows(), std::nullopt);
    EXPECT_NE(r.st.card, 0u);
    EXPECT_EQ(r.st.buttons, 0u);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"[edge] 播放控制按钮的窗口建不起来（BadAlloc），音量提示窗上没有它们"}));
    r.osd->show(false, 52);
    EXPECT_EQ(r.dpy.card.rect.bottom - r.dpy.card.rect.top, 74);
    EXPECT_FALSE(r.st.buttons_shown);
  }
  {
    // A drawing that fails is written down; the card is still shown and timed.
    OsdRig r;
    r.dpy.put_error = "BadMatch";
    r.osd->show(false, 52);
    r.osd->redraw();
    r.strip(K::Move, 79, 19);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"[edge] 提示窗画不出来：BadMatch", "[edge] 提示窗重画不出来：BadMatch",
                                                 "[edge] 提示窗重画不出来：BadMatch"}));
    EXPECT_TRUE(r.dpy.card.shown);
    r.after(1200ms);
    EXPECT_FALSE(r.dpy.card.shown);
  }
  {
    OsdRig r;
    r.scroll.publish_monitors({});
    r.osd->show(true, 10);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"[edge] 提示窗画不出来：光标不在任何显示器上"}));
    EXPECT_EQ(r.dpy.card.puts, 0);
    EXPECT_TRUE(r.dpy.card.shown);
  }
  {
    OsdRig r;
    r.osd->show(false, 52);
    r.osd->destroy_osd_window();
    EXPECT_EQ(r.st.card, 0u);
    EXPECT_EQ(r.st.buttons, 0u);
    EXPECT_EQ(r.dpy.destroys, 1);
  }
}

TEST(EdgeOsd, PostsOnlyWhileTheCardExists) {
  OsdState st;
  Mailbox box;
  osd_post(st, &box, true, 30);
  EXPECT_TRUE(box.take().posted.empty());
  st.card = 7;
  osd_post(st, &box, true, 30);
  osd_post(st, &box, false, 100);
  osd_post(st, nullptr, false, 1);
  auto t = box.take();
  ASSERT_EQ(t.posted.size(), 2u);
  EXPECT_EQ(t.posted[0].first, kOsdShow);
  auto a = osd_show_of(t.posted[0].second), b = osd_show_of(t.posted[1].second);
  EXPECT_TRUE(a.brightness);
  EXPECT_EQ(a.level, 30);
  EXPECT_FALSE(b.brightness);
  EXPECT_EQ(b.level, 100);
}

}  // namespace
}  // namespace tavix::edge

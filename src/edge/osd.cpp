/*
 * Draws the level card and, for volume, a strip of media buttons into pixel buffers and hands them
 * to the display as two windows. A show travels as one packed mailbox argument and ends in show(),
 * which records mode and level in the shared OsdState before render_osd() paints from them.
 * Pointer events on the strip change hover and pressed in that state and repaint the strip alone,
 * at the scale the last full render stored. The window ids are zero until create_osd_windows() has
 * run, and posts are dropped while the card's id is zero. Shows and button presses push back the
 * hide deadline that tick() checks.
 */
#include "edge/osd.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "edge/card.h"
#include "i18n/i18n.h"

namespace tavix::edge {
namespace {

using platform::OsdWindow;

// The image points into p's buffer instead of owning a copy, so p must stay alive and unresized
// while the image is in use.
platform::OsdImage image_of(const Pixels& p) { return {p.width, p.height, p.argb.data()}; }

}  // namespace

void osd_post(const OsdState& st, Mailbox* volume_box, bool brightness, std::int32_t level) {
  if (!volume_box || st.card.load() == 0) return;
  // Bit 32 holds the mode and the low half the level: brightness at 40 becomes 0x100000028. Going
  // through uint32 first keeps a negative level from sign-extending into the mode bit.
  std::uint64_t arg = (std::uint64_t{brightness ? 1u : 0u} << 32) | static_cast<std::uint32_t>(level);
  volume_box->post(kOsdShow, static_cast<std::int64_t>(arg));
}

OsdShow osd_show_of(std::int64_t arg) {
  auto u = static_cast<std::uint64_t>(arg);
  return {(u >> 32) == 1, static_cast<std::int32_t>(static_cast<std::uint32_t>(u))};
}

Osd::Osd(OsdDeps deps) : deps_(std::move(deps)), st_(*deps_.state), dpy_(*deps_.display) {}

// Only a missing card counts as failure; without a strip its id stays 0 and the card is drawn
// without buttons.
std::optional<std::string> Osd::create_osd_windows() {
  std::string strip_error;
  if (auto made = dpy_.create(strip_error); !made) return made.error();
  if (dpy_.strip_id() == 0)
    log_line("edge", "播放控制按钮的窗口建不起来（" + strip_error + "），音量提示窗上没有它们");
  st_.buttons.store(dpy_.strip_id());
  // This store opens osd_post() to other threads, so it comes last.
  st_.card.store(dpy_.card_id());
  return std::nullopt;
}

void Osd::destroy_osd_window() {
  dpy_.destroy();
  st_.buttons.store(0);
  st_.card.store(0);
  // Without a deadline tick() does nothing, so no hide check runs on the destroyed windows.
  deadline_.reset();
}

// Paints and places but never shows. Both windows are attempted even if the card fails, and the
// strip's error then replaces the card's.
std::optional<std::string> Osd::render_osd(bool brightness, std::int32_t level) {
  const ScrollState& sc = *deps_.scroll;
  const std::int32_t px = sc.last_x.load(), py = sc.last_y.load();
  Rect mon;
  // This fails only on an empty monitor table; a point outside every monitor still gets the
  // closest one.
  if (!sc.nearest_monitor(px, py, mon)) return "光标不在任何显示器上";
  std::uint32_t dpi = dpy_.dpi();
  // An unknown dpi counts as 96, scale 1; a dpi of 144 gives 1.5.
  if (dpi == 0) dpi = 96;
  const double s = dpi / 96.0;
  const bool with_strip = !brightness && dpy_.strip_id() != 0;
  const CardPlace place = place_card(mon, px, s, with_strip);
  const int w = place.card.right - place.card.left, h = place.card.bottom - place.card.top;

  Pixels card = paint_card(w, h, s, with_strip, level);
  const Rect box{scaled(20, s), scaled(16, s), w - scaled(20, s), scaled(bar_top_dip(with_strip), s) - scaled(6, s)};
  std::string title = tr(brightness ? "亮度" : "音量");
  dpy_.draw_text(card.argb.data(), w, h,
                 {std::move(title), scaled(15, s), 400, kTitleInk.r, kTitleInk.g, kTitleInk.b, box, false});
  dpy_.draw_text(card.argb.data(), w, h,
                 {std::to_string(level) + "%", scaled(26, s), 600, kPercentInk.r, kPercentInk.g, kPercentInk.b, box, true});
  round_corners(card, s);

  std::optional<std::string> error;
  if (auto put = dpy_.put(OsdWindow::Card, image_of(card), platform::OsdPoint{place.card.left, place.card.top}); !put)
    error = put.error();
  // Kept for on_strip() and render_osd_buttons(), so hit tests and repaints use the scale that was
  // drawn. Rounding guards against 96 * s landing just below a whole number.
  st_.dpi.store(static_cast<std::uint32_t>(std::lround(96 * s)));
  st_.buttons_shown.store(with_strip);
  if (with_strip) {
    Pixels strip;
    strip.width = place.strip.right - place.strip.left;
    strip.height = place.strip.bottom - place.strip.top;
    strip.argb.assign(static_cast<std::size_t>(strip.width) * strip.height, 0);
    draw_media_buttons(strip, s, st_.hover.load(), st_.pressed.load(), deps_.play_state ? deps_.play_state() : 0);
    mask_button_circles(strip, s);
    if (auto put = dpy_.put(OsdWindow::Strip, image_of(strip), platform::OsdPoint{place.strip.left, place.strip.top});
        !put)
      error = put.error();
  }
  return error;
}

// Repaints the strip from the stored dpi, hover and pressed values, without a position because
// only its look changes. In brightness mode there is nothing to repaint.
std::optional<std::string> Osd::render_osd_buttons() {
  if (dpy_.strip_id() == 0 || st_.brightness_mode.load()) return std::nullopt;
  const double s = st_.dpi.load() / 96.0;
  Pixels strip;
  strip.width = scaled(kStripWidth, s);
  strip.height = scaled(kStripHeight, s);
  strip.argb.assign(static_cast<std::size_t>(strip.width) * strip.height, 0);
  draw_media_buttons(strip, s, st_.hover.load(), st_.pressed.load(), deps_.play_state ? deps_.play_state() : 0);
  mask_button_circles(strip, s);
  if (auto put = dpy_.put(OsdWindow::Strip, image_of(strip), std::nullopt); !put) return put.error();
  return std::nullopt;
}

// The hide branch matters when a brightness show follows a volume show: the strip from before
// would otherwise stay up.
void Osd::show_strip_if_drawn() {
  if (dpy_.strip_id() == 0) return;
  if (st_.buttons_shown.load())
    dpy_.show(OsdWindow::Strip);
  else
    dpy_.hide(OsdWindow::Strip);
}

// State is stored before drawing because render_osd() and later redraws read it, and drawing
// precedes showing so the card does not appear with the previous level. A failed drawing is logged
// and the windows are still shown.
void Osd::show(bool brightness, std::int32_t level) {
  level = std::clamp(level, 0, 100);
  st_.brightness_mode.store(brightness);
  st_.level.store(level);
  st_.hover.store(-1);
  st_.pressed.store(-1);
  if (auto e = render_osd(brightness, level)) log_line("edge", "提示窗画不出来：" + *e);
  restart_timer();
  dpy_.show(OsdWindow::Card);
  show_strip_if_drawn();
  st_.visible.store(true);
}

// Repeats the last show's mode and level and leaves the hide deadline alone, so a change of
// playing state does not keep the card up longer.
void Osd::redraw() {
  if (auto e = render_osd(st_.brightness_mode.load(), st_.level.load())) log_line("edge", "提示窗重画不出来：" + *e);
  // A redraw that arrives after the card went away must not bring the strip
  // back on its own: nothing would hide it again.
  if (st_.visible.load())
    show_strip_if_drawn();
  else if (dpy_.strip_id() != 0)
    dpy_.hide(OsdWindow::Strip);
}

void Osd::tick() {
  if (deadline_ && deps_.clock->now() >= *deadline_) hide_check();
}

void Osd::hide_check() {
  auto r = dpy_.window_rect(OsdWindow::Card);
  auto p = dpy_.pointer();
  // Right and bottom are exclusive. A pointer on the card buys another full 1.2 s; if the
  // rectangle or the pointer can't be read, the card hides instead of staying.
  if (r && p && p->x >= r->left && p->x < r->right && p->y >= r->top && p->y < r->bottom) {
    restart_timer();
    return;
  }
  deadline_.reset();
  dpy_.hide(OsdWindow::Card);
  if (dpy_.strip_id() != 0) dpy_.hide(OsdWindow::Strip);
  st_.visible.store(false);
  st_.hover.store(-1);
  st_.pressed.store(-1);
}

void Osd::redraw_buttons() {
  if (auto e = render_osd_buttons()) log_line("edge", "提示窗重画不出来：" + *e);
}

void Osd::on_strip(const platform::OsdInput& in) {
  using Kind = platform::OsdInput::Kind;
  const double s = st_.dpi.load() / 96.0;
  // Strip pixels are divided by the scale before the hit test: at 144 dpi, x = 90 is tested as 60.
  auto hit = button_at(in.x / s, in.y / s, st_.buttons_shown.load());
  switch (in.kind) {
    case Kind::Move: {
      // X reports leaving the strip without being asked; the flag keeps the
      // record's meaning (leave-tracking is on while the pointer is over it).
      st_.tracking.store(true);
      std::int32_t now = hit.value_or(-1);
      // The exchange yields the previous button, so moving within one button repaints nothing.
      if (st_.hover.exchange(now) != now) redraw_buttons();
      break;
    }
    case Kind::Press:
      // A press between the buttons is ignored and does not extend the card's time.
      if (!hit) break;
      st_.pressed.store(*hit);
      redraw_buttons();
      if (deps_.command) deps_.command(*hit);
      restart_timer();
      break;
    case Kind::Release:
      if (st_.pressed.exchange(-1) != -1) redraw_buttons();
      break;
    case Kind::Leave: {
      st_.tracking.store(false);
      // Both are cleared before the test, so leaving with a button held costs one repaint and
      // leaves neither mark behind.
      std::int32_t h = st_.hover.exchange(-1), p = st_.pressed.exchange(-1);
      if (h != -1 || p != -1) redraw_buttons();
      break;
    }
  }
}

}  // namespace tavix::edge

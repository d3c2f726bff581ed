/*
 * Plays the on-screen card's display in memory, so each call changes a card or strip record that a
 * test reads afterwards. A successful create() resets both records and has to come before put(),
 * show() and hide() can take effect; destroy() clears them again. Failures come from the optional
 * error fields, and input is whatever a test queued, handed out once by events().
 */
#include "platform/fake_osd.h"

namespace tavix::platform {

Status FakeOsdDisplay::create(std::string& strip_error) {
  if (create_error) return err(*create_error);
  card = {};
  card.exists = true;
  card.rect = {0, 0, 264, 122};
  strip = {};
  // A strip failure does not fail create(): the card stands, the text goes out through
  // strip_error, and a later put() on the strip returns an error.
  if (strip_create_error) {
    strip_error = *strip_create_error;
  } else {
    strip.exists = true;
    strip.rect = {0, 0, 158, 38};
  }
  return {};
}

void FakeOsdDisplay::destroy() {
  ++destroys;
  strip = {};
  card = {};
}

void FakeOsdDisplay::draw_text(std::uint32_t*, std::int32_t, std::int32_t, const OsdText& t) { texts.push_back(t); }

Status FakeOsdDisplay::put(OsdWindow w, const OsdImage& img, std::optional<OsdPoint> at) {
  Win& x = win(w);
  if (!x.exists) return err("no such window");
  if (put_error) return err(*put_error);
  // Without a point the window keeps its corner and only its size follows the image: 10 by 4
  // pixels put at 5, 6 give the edges 5, 6, 15, 10.
  OsdPoint p = at.value_or(OsdPoint{x.rect.left, x.rect.top});
  x.rect = {p.x, p.y, p.x + img.width, p.y + img.height};
  // Win::at() takes its row length from rect, so pixels and rect have to change together.
  x.argb.assign(img.argb, img.argb + static_cast<std::size_t>(img.width) * img.height);
  ++x.puts;
  return {};
}

void FakeOsdDisplay::show(OsdWindow w) {
  Win& x = win(w);
  if (!x.exists) return;
  x.shown = true;
  ++x.shows;
}

void FakeOsdDisplay::hide(OsdWindow w) {
  Win& x = win(w);
  if (!x.exists) return;
  x.shown = false;
  ++x.hides;
}

std::optional<tavix::Rect> FakeOsdDisplay::window_rect(OsdWindow w) {
  Win& x = win(w);
  if (!x.exists || rect_unreadable) return std::nullopt;
  return x.rect;
}

std::vector<OsdInput> FakeOsdDisplay::events() {
  std::vector<OsdInput> out(pending.begin(), pending.end());
  pending.clear();
  return out;
}

}  // namespace tavix::platform

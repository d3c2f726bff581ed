// A display for the on-screen card that keeps everything in memory: the
// last pixels and place of each window, whether it is shown, the text runs
// drawn, and a pointer and strip events a test sets.
//
// Threads: like the real one, used by one thread.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/osd.h"

namespace tavix::platform {

class FakeOsdDisplay final : public OsdDisplay {
 public:
  struct Win {
    bool exists = false, shown = false;
    tavix::Rect rect;  // where it stands on the screen
    std::vector<std::uint32_t> argb;
    int puts = 0, shows = 0, hides = 0;
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * (rect.right - rect.left) + x]; }
  };

  // Set by the test.
  std::optional<std::string> create_error, strip_create_error, put_error;
  std::uint32_t dpi_value = 96;
  std::optional<OsdPoint> pointer_at;
  bool rect_unreadable = false;
  std::deque<OsdInput> pending;

  // Seen by the test.
  Win card, strip;
  std::vector<OsdText> texts;
  int destroys = 0;

  Status create(std::string& strip_error) override;
  void destroy() override;
  std::uint64_t card_id() const override { return card.exists ? 1 : 0; }
  std::uint64_t strip_id() const override { return strip.exists ? 2 : 0; }
  std::uint32_t dpi() override { return dpi_value; }
  void draw_text(std::uint32_t* argb, std::int32_t width, std::int32_t height, const OsdText& t) override;
  Status put(OsdWindow w, const OsdImage& img, std::optional<OsdPoint> at) override;
  void show(OsdWindow w) override;
  void hide(OsdWindow w) override;
  std::optional<tavix::Rect> window_rect(OsdWindow w) override;
  std::optional<OsdPoint> pointer() override { return pointer_at; }
  int fd() const override { return -1; }
  std::vector<OsdInput> events() override;

  Win& win(OsdWindow w) { return w == OsdWindow::Card ? card : strip; }
};

}  // namespace tavix::platform

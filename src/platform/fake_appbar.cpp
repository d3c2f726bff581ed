/*
 * Records each call as text before deciding its answer, so refused calls appear in the log too.
 * Registration and the reserved band change only when a call succeeds, and remove resets both.
 */
#include "platform/fake_appbar.h"

namespace tavix::appbar {

namespace {
const char* edge_word(BarEdge e) {
  switch (e) {
    case BarEdge::Left: return "Left";
    case BarEdge::Top: return "Top";
    case BarEdge::Right: return "Right";
    case BarEdge::Bottom: return "Bottom";
  }
  return "?";
}
}  // namespace

bool FakeAppBar::add(const std::string&, BarEdge edge) {
  calls.push_back(std::string("new ") + edge_word(edge));
  // Counts down per call: with 2, two calls are refused and the third registers.
  if (fail_add > 0) {
    --fail_add;
    return false;
  }
  registered = true;
  return true;
}

void FakeAppBar::remove(BarEdge edge) {
  calls.push_back(std::string("remove ") + edge_word(edge));
  registered = false;
  reserved.reset();
}

std::optional<BarPos> FakeAppBar::query_pos(BarEdge edge, const Rect& proposed) {
  calls.push_back(std::string("query ") + edge_word(edge));
  if (fail_query > 0) {
    --fail_query;
    return std::nullopt;
  }
  BarEdge answer = edge;
  // Left becomes Right and every other edge becomes Left, so Top and Bottom also answer Left.
  if (query_flips_edge) answer = edge == BarEdge::Left ? BarEdge::Right : BarEdge::Left;
  return BarPos{answer, query_answer.value_or(proposed)};
}

std::optional<Rect> FakeAppBar::set_pos(BarEdge edge, const Rect& band) {
  calls.push_back(std::string("setpos ") + edge_word(edge));
  if (fail_setpos > 0) {
    --fail_setpos;
    return std::nullopt;
  }
  // The band is granted exactly as asked, without checking that the bar is registered.
  reserved = band;
  return band;
}

std::optional<std::vector<BarPos>> FakeAppBar::taskbars() {
  calls.push_back("taskbar");
  return taskbar;
}

}  // namespace tavix::appbar

// A scriptable AppBar for tests: it answers every call like a desktop with
// no other bars (or with the answers a test sets) and records the calls.
//
// Threads: like AppBar, one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/appbar.h"

namespace tavix::appbar {

class FakeAppBar final : public AppBar {
 public:
  bool add(const std::string& label, BarEdge edge) override;
  void remove(BarEdge edge) override;
  std::optional<BarPos> query_pos(BarEdge edge, const Rect& proposed) override;
  std::optional<Rect> set_pos(BarEdge edge, const Rect& band) override;
  std::optional<std::vector<BarPos>> taskbars() override;

  // Calls as "new Right", "remove Left", "query Right", "setpos Right", "taskbar".
  std::vector<std::string> calls;
  bool registered = false;
  std::optional<Rect> reserved;  // the band last set, cleared by remove

  // Answers a test can script. Each fail_* counts down one refused call.
  int fail_add = 0;
  int fail_query = 0;
  int fail_setpos = 0;
  bool query_flips_edge = false;           // answer the opposite edge
  std::optional<Rect> query_answer;        // instead of the proposed rect
  std::optional<std::vector<BarPos>> taskbar;  // none: no task bar answers
};

}  // namespace tavix::appbar

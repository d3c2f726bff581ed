// Recording fakes of the select menu's ports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "selectmenu/select_menu.h"

namespace tavix::selectmenu::testing {

// The script each page call stands for, as the tests read it.
inline std::string page_script(PageCall call, const std::string& payload) {
  // A call other than Show, Hide or Guide gets the index hook.
  const char* hook = call == PageCall::Show ? "__onShow" : call == PageCall::Hide ? "__onHide"
                     : call == PageCall::Guide ? "__guide" : "__index";
  // The script tests that the hook exists before calling it. The leading "eval " is five
  // characters, which the guide tests cut off with substr(5).
  return std::string("eval window.") + hook + " && window." + hook + "(" + payload + ")";
}

class FakeStackWindow final : public StackWindow {
 public:
  Status ensure() override {
    std::lock_guard lk(mu);
    // Recorded before the failure check, so a failed attempt shows up in calls as well.
    calls.push_back("ensure");
    if (fail_ensure) return err("no window");
    made = true;
    return {};
  }
  Status place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    std::lock_guard lk(mu);
    calls.push_back("place " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
    return {};
  }
  void show() override {
    std::lock_guard lk(mu);
    calls.push_back("show");
    shown = true;
  }
  void hide() override {
    std::lock_guard lk(mu);
    calls.push_back("hide");
    shown = false;
  }
  void page(PageCall call, std::string payload) override {
    std::lock_guard lk(mu);
    // Page calls made before an ensure has succeeded are dropped without a trace; hiding does not
    // clear made, so later ones still count.
    if (made) calls.push_back(page_script(call, payload));
  }
  bool visible() override {
    std::lock_guard lk(mu);
    return shown;
  }
  // Copies and clears under one lock, so no call is lost between the two and the next take holds
  // newer calls only.
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    auto out = calls;
    calls.clear();
    return out;
  }

  std::mutex mu;
  std::vector<std::string> calls;
  bool made = false;
  bool shown = false;
  bool fail_ensure = false;
};

}  // namespace tavix::selectmenu::testing

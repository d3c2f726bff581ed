// A test fake of the accessibility tree: nodes a test builds by hand, each
// with its role, states, selected ranges and parent; windows, each active or
// not with its focused node; announcements the test queues; and a count of
// the questions the session was asked, so a test can see what was taken
// from memory.
//
// Threads: build the tree before the sampler runs; afterwards only the
// sampler's thread reads it (answer failures are part of the node). Tests
// that change the tree between questions ask on their own thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace tavix::platform {

struct FakeNode {
  std::optional<A11yRole> role = A11yRole::Other;
  std::optional<A11yStates> states = A11yStates{true, true, true};
  // none: the node has no text; each entry a range, none = the range fails.
  std::optional<std::vector<std::optional<std::string>>> selections;
  FakeNode* parent = nullptr;
  A11yId id;  // given by FakeAccessibility::add when empty
};

// A file manager's frame: its program, title, extents and what its
// location entry and list view hold.
struct FakeFrame {
  A11yId id;
  std::uint32_t pid = 0;
  std::string title;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::optional<std::string> location;
  std::optional<std::vector<std::string>> selected_rows;  // none: an icon view
};

struct FakeWindow {
  A11yId id;
  bool active = false;
  FakeNode* focused = nullptr;  // its first focused descendant
};

class FakeAccessibility : public Accessibility {
 public:
  Result<std::unique_ptr<A11ySession>> open() override;

  FakeNode& add(FakeNode n);  // nodes live as long as the fake
  // With no windows listed, one active window holds this node's focus.
  FakeNode* focused = nullptr;
  std::vector<FakeWindow> windows;
  FakeWindow* window(const A11yId& id);
  // Screen points mapped to the node there.
  std::map<std::pair<int, int>, FakeNode*> points;
  std::optional<std::string> open_error;
  std::vector<FakeFrame> frames;
  // Queued announcements, handed out by the next take_events().
  std::vector<A11yEvent> events;

  struct Asked {
    int windows = 0, active = 0, focused_in = 0, still_focused = 0;
  } asked;

 private:
  std::vector<std::unique_ptr<FakeNode>> nodes_;
};

// One element over a fake node (also for tests of the element rules).
std::unique_ptr<A11yElement> fake_element(FakeNode* n);

}  // namespace tavix::platform

// A test fake of the accessibility tree: nodes a test builds by hand, each
// with its role, states, selected ranges and parent; one of them focused.
//
// Threads: build the tree before the sampler runs; afterwards only the
// sampler's thread reads it (answer failures are part of the node).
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
};

class FakeAccessibility : public Accessibility {
 public:
  Result<std::unique_ptr<A11ySession>> open() override;

  FakeNode& add(FakeNode n);  // nodes live as long as the fake
  FakeNode* focused = nullptr;
  // Screen points mapped to the node there.
  std::map<std::pair<int, int>, FakeNode*> points;
  std::optional<std::string> open_error;

 private:
  std::vector<std::unique_ptr<FakeNode>> nodes_;
};

// One element over a fake node (also for tests of the element rules).
std::unique_ptr<A11yElement> fake_element(FakeNode* n);

}  // namespace tavix::platform

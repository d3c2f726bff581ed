// Other programs' widgets as the accessibility tree shows them: the focused
// element, the element at a screen point, parents, roles, states and the
// selected text of text elements.
//
// Threads: Accessibility::open() is called on the thread that will use the
// session; every call on a session and its elements happens on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace tavix::platform {

enum class A11yRole : std::uint8_t {
  Other,
  Entry,
  Text,
  PasswordText,
  SpinButton,
  ComboBox,
  DocumentText,
  DocumentWeb,
  DocumentFrame,
};

struct A11yStates {
  bool enabled = false;
  bool sensitive = false;
  bool editable = false;
};

class A11yElement {
 public:
  virtual ~A11yElement() = default;
  // None when the element does not answer.
  virtual std::optional<A11yRole> role() = 0;
  virtual std::optional<A11yStates> states() = 0;
  // The number of selected ranges; none when the element has no text or the
  // question fails.
  virtual std::optional<int> selection_count() = 0;
  // The text of selected range i, at most max_chars characters; none on failure.
  virtual std::optional<std::string> selection_text(int i, int max_chars) = 0;
  // None at the top or on failure.
  virtual std::unique_ptr<A11yElement> parent() = 0;
};

class A11ySession {
 public:
  virtual ~A11ySession() = default;
  virtual std::unique_ptr<A11yElement> focused() = 0;
  virtual std::unique_ptr<A11yElement> at_point(std::int32_t x, std::int32_t y) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Connects for the calling thread; the error says why the tree cannot be reached.
  virtual Result<std::unique_ptr<A11ySession>> open() = 0;
};

}  // namespace tavix::platform

// Other programs' widgets as the accessibility tree shows them: the
// top-level windows and which of them is active, the focused element, the
// element at a screen point, parents, roles, states and the selected text of
// text elements; and what the tree announces about activation, focus and
// windows coming and going.
//
// A question that needs several answers of one program asks them together
// (one exchange), so its cost is one round trip however many facts it reads.
//
// Threads: Accessibility::open() is called on the thread that will use the
// session; every call on a session and its elements happens on that thread,
// and the announcements are collected on it too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A window or element as its program names it: the same object keeps its
// id while it lives. Opaque: compared, never taken apart.
using A11yId = std::string;

// What the element rules read, asked of the program in one exchange.
struct A11yFacts {
  std::optional<A11yRole> role;      // none: unreadable
  std::optional<A11yStates> states;  // none: unreadable
  // The number of selected ranges; none when the element has no text or the
  // question fails.
  std::optional<int> selections;
};

class A11yElement {
 public:
  virtual ~A11yElement() = default;
  virtual A11yId id() const = 0;
  // Read once per element object (it is a snapshot of one moment).
  virtual A11yFacts facts() = 0;
  // The text of selected range i, at most max_chars characters; none on failure.
  virtual std::optional<std::string> selection_text(int i, int max_chars) = 0;
  // None at the top or on failure.
  virtual std::unique_ptr<A11yElement> parent() = 0;
};

// One announcement of the tree, about the object `id`.
struct A11yEvent {
  enum class Kind : std::uint8_t {
    WindowActivated,    // a window became the active one (only windows say this)
    WindowDeactivated,
    ActiveOn,           // an object gained the active state (a window, or a part of one)
    ActiveOff,
    FocusOn,            // an element gained the focus
    FocusOff,
    WindowsChanged,     // a program came or went, or a program's windows changed; `id` empty
  };
  Kind kind;
  A11yId id;
};

class A11ySession {
 public:
  virtual ~A11ySession() = default;
  // Every program's top-level windows, asked afresh of each program (the
  // list of programs may be kept from the tree's announcements of programs
  // coming and going); empty when the tree does not answer.
  virtual std::vector<A11yId> windows() = 0;
  // For each window, whether it says it is active (asked together).
  virtual std::vector<bool> active(const std::vector<A11yId>& windows) = 0;
  // The first focused descendant of the window; none unless the window says
  // it is active.
  virtual std::unique_ptr<A11yElement> focused_in(const A11yId& window) = 0;
  // The element again, with its facts read in the same exchange; none unless
  // it still says it is focused and the window still says it is active.
  virtual std::unique_ptr<A11yElement> still_focused(const A11yId& element, const A11yId& window) = 0;
  // The deepest element at a screen point, in the one of `windows` (as
  // windows() just gave them) that is there, the active one when they
  // overlap.
  virtual std::unique_ptr<A11yElement> at_point(const std::vector<A11yId>& windows, std::int32_t x,
                                                std::int32_t y) = 0;
  // The announcements received since the last call, oldest first. Never waits.
  virtual std::vector<A11yEvent> take_events() = 0;

  // A file manager's questions, about the frame (top-level window) of the
  // program with process `pid`: the one named `title`, else the one whose
  // extents hold the screen point. None when the program shows no such
  // frame (or exports no tree).
  virtual std::optional<A11yId> frame_of(std::uint32_t pid, const std::string& title, std::int32_t x,
                                         std::int32_t y) {
    (void)pid, (void)title, (void)x, (void)y;
    return std::nullopt;
  }
  // The text of the frame's location entry; none without one.
  virtual std::optional<std::string> location_text(const A11yId& frame) {
    (void)frame;
    return std::nullopt;
  }
  // The name cell of each selected row of the frame's list view (the one
  // at the screen point when it has several, a side pane's list besides
  // the folder's), in the view's order; none when no view offers rows (an
  // icon view).
  virtual std::optional<std::vector<std::string>> selected_row_names(const A11yId& frame, std::int32_t x,
                                                                     std::int32_t y) {
    (void)frame, (void)x, (void)y;
    return std::nullopt;
  }
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Connects for the calling thread; the error says why the tree cannot be reached.
  virtual Result<std::unique_ptr<A11ySession>> open() = 0;
};

}  // namespace tavix::platform

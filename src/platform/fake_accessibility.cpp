/*
 * Answers accessibility questions from the nodes, windows, points and frames a test set up. A
 * session keeps a reference to the FakeAccessibility that opened it and reads its present state at
 * each question, so a change made between two questions shows in the next answer. Elements are
 * thin wrappers around node pointers, made afresh for each answer. Nodes made by add belong to the
 * fake, which therefore has to outlive its sessions and elements.
 */
#include "platform/fake_accessibility.h"

namespace tavix::platform {
namespace {

constexpr const char* kOnlyWindow = "window";  // the one window when the test lists none

class FakeElement : public A11yElement {
 public:
  explicit FakeElement(FakeNode* n) : n_(n) {}
  A11yId id() const override { return n_->id; }
  A11yFacts facts() override {
    A11yFacts f{n_->role, n_->states, std::nullopt};
    // A range that fails still counts: two entries, one of them none, give 2. A node without text
    // leaves the count unset, which differs from 0.
    if (n_->selections) f.selections = static_cast<int>(n_->selections->size());
    return f;
  }
  std::optional<std::string> selection_text(int i, int max_chars) override {
    if (!n_->selections || i < 0 || i >= static_cast<int>(n_->selections->size())) return std::nullopt;
    const auto& r = (*n_->selections)[static_cast<size_t>(i)];
    if (!r) return std::nullopt;
    // ASCII in the tests: characters are bytes.
    return r->substr(0, static_cast<size_t>(max_chars < 0 ? 0 : max_chars));
  }
  std::unique_ptr<A11yElement> parent() override { return fake_element(n_->parent); }

 private:
  FakeNode* n_;
};

class FakeSession : public A11ySession {
 public:
  explicit FakeSession(FakeAccessibility& a) : a_(a) {}

  std::vector<A11yId> windows() override {
    ++a_.asked.windows;
    // Must agree with find(), which accepts this same id while the list is empty.
    if (a_.windows.empty()) return {kOnlyWindow};
    std::vector<A11yId> out;
    for (const FakeWindow& w : a_.windows) out.push_back(w.id);
    return out;
  }
  std::vector<bool> active(const std::vector<A11yId>& windows) override {
    ++a_.asked.active;
    std::vector<bool> out;
    // Keeps one answer per id in the order asked; an unlisted id is simply not active.
    for (const A11yId& id : windows) out.push_back(find(id).has_value() && find(id)->active);
    return out;
  }
  std::unique_ptr<A11yElement> focused_in(const A11yId& window) override {
    ++a_.asked.focused_in;
    auto w = find(window);
    if (!w || !w->active) return nullptr;
    return fake_element(w->focused);
  }
  std::unique_ptr<A11yElement> still_focused(const A11yId& element, const A11yId& window) override {
    ++a_.asked.still_focused;
    auto w = find(window);
    // Focus is compared by node id, so null also means that the focus moved to another node in the
    // same window.
    if (!w || !w->active || !w->focused || w->focused->id != element) return nullptr;
    return fake_element(w->focused);
  }
  // Nothing is at any point without a window there.
  std::unique_ptr<A11yElement> at_point(const std::vector<A11yId>& windows, std::int32_t x, std::int32_t y) override {
    if (windows.empty()) return nullptr;
    // Only the exact point matches: a node mapped at {10, 20} is not found at {11, 20}.
    auto it = a_.points.find({x, y});
    return fake_element(it == a_.points.end() ? nullptr : it->second);
  }
  std::vector<A11yEvent> take_events() override {
    std::vector<A11yEvent> out;
    // The swap empties the queue, so each announcement is handed out once.
    out.swap(a_.events);
    return out;
  }
  std::optional<A11yId> frame_of(std::uint32_t pid, const std::string& title, std::int32_t x,
                                 std::int32_t y) override {
    // Titles are tried over all frames first, so a later frame with the right title wins over an
    // earlier one that contains the point.
    for (const FakeFrame& f : a_.frames)
      if (f.pid == pid && !title.empty() && f.title == title) return f.id;
    // Right and bottom are exclusive: with left 0 and right 100, x = 99 is inside and x = 100 is
    // not.
    for (const FakeFrame& f : a_.frames)
      if (f.pid == pid && x >= f.left && x < f.right && y >= f.top && y < f.bottom) return f.id;
    return std::nullopt;
  }
  std::optional<std::string> location_text(const A11yId& frame) override {
    for (const FakeFrame& f : a_.frames)
      if (f.id == frame) return f.location;
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> selected_row_names(const A11yId& frame, std::int32_t,
                                                             std::int32_t) override {
    for (const FakeFrame& f : a_.frames)
      if (f.id == frame) return f.selected_rows;
    return std::nullopt;
  }

 private:
  std::optional<FakeWindow> find(const A11yId& id) {
    if (a_.windows.empty()) {
      if (id == kOnlyWindow) return FakeWindow{kOnlyWindow, true, a_.focused};
      return std::nullopt;
    }
    if (FakeWindow* w = a_.window(id)) return *w;
    return std::nullopt;
  }

  FakeAccessibility& a_;
};

}  // namespace

std::unique_ptr<A11yElement> fake_element(FakeNode* n) {
  if (!n) return nullptr;
  return std::make_unique<FakeElement>(n);
}

Result<std::unique_ptr<A11ySession>> FakeAccessibility::open() {
  if (open_error) return Error{*open_error};
  return std::unique_ptr<A11ySession>(std::make_unique<FakeSession>(*this));
}

FakeNode& FakeAccessibility::add(FakeNode n) {
  if (n.id.empty()) n.id = "node" + std::to_string(nodes_.size());
  // Each node has its own allocation, so the returned reference and any parent or focus pointers
  // stay valid as the vector grows.
  nodes_.push_back(std::make_unique<FakeNode>(std::move(n)));
  return *nodes_.back();
}

// The pointer goes into the windows vector; adding or removing windows can invalidate it.
FakeWindow* FakeAccessibility::window(const A11yId& id) {
  for (FakeWindow& w : windows)
    if (w.id == id) return &w;
  return nullptr;
}

}  // namespace tavix::platform

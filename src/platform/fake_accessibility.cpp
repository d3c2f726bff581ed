#include "platform/fake_accessibility.h"

namespace tavix::platform {
namespace {

class FakeElement : public A11yElement {
 public:
  explicit FakeElement(FakeNode* n) : n_(n) {}
  std::optional<A11yRole> role() override { return n_->role; }
  std::optional<A11yStates> states() override { return n_->states; }
  std::optional<int> selection_count() override {
    if (!n_->selections) return std::nullopt;
    return static_cast<int>(n_->selections->size());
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
  std::unique_ptr<A11yElement> focused() override { return fake_element(a_.focused); }
  std::unique_ptr<A11yElement> at_point(std::int32_t x, std::int32_t y) override {
    auto it = a_.points.find({x, y});
    return fake_element(it == a_.points.end() ? nullptr : it->second);
  }

 private:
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
  nodes_.push_back(std::make_unique<FakeNode>(std::move(n)));
  return *nodes_.back();
}

}  // namespace tavix::platform

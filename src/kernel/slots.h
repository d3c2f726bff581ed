// Functions kept in the slots of a fixed order of names (the feature starts,
// the exit steps): a module adds its function under its name, once; the
// owner runs the added ones in the order's order.
//
// Threads: filled during start-up on the main thread, read afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace tavix::kernel {

template <typename Fn, std::size_t N>
class OrderedSlots {
 public:
  // `what` names a slot in the abort message ("feature start", "exit step").
  OrderedSlots(const std::array<std::string_view, N>& order, const char* what) : order_(&order), what_(what) {}

  // name must be one of the order's and added once, with a function (else aborts).
  void add(std::string_view name, Fn fn) {
    int i = index(name);
    if (i < 0 || fns_[i] || !fn) {
      std::string n(name);
      std::fprintf(stderr, "[app] %s `%s` is unknown, empty or added twice\n", what_, n.c_str());
      std::abort();
    }
    fns_[i] = std::move(fn);
  }
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // The added function of the name; nullptr when none was added.
  const Fn* find(std::string_view name) const {
    int i = index(name);
    return i >= 0 && fns_[i] ? &fns_[i] : nullptr;
  }
  // The slots in order, empty ones included.
  const std::array<Fn, N>& slots() const { return fns_; }

 private:
  int index(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i)
      if ((*order_)[i] == name) return static_cast<int>(i);
    return -1;
  }

  const std::array<std::string_view, N>* order_;
  const char* what_;
  std::array<Fn, N> fns_{};
};

}  // namespace tavix::kernel

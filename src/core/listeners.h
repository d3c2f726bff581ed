// A list of listeners that modules join when they install, called in the
// order they joined.
//
// Threads: join during start-up, before the first notify(); notify() may
// then run on any thread (the list is only read) and calls each listener
// on the notifying thread.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tavix {

template <typename... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;
  void join(Fn fn) { fns_.push_back(std::move(fn)); }
  void notify(Args... args) const {
    for (const auto& f : fns_) f(args...);
  }
  bool empty() const { return fns_.empty(); }

 private:
  std::vector<Fn> fns_;
};

}  // namespace tavix

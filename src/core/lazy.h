// Process-wide values made once: a Lazy builds its value on first use, a
// OnceCell is filled once by its owner (usually at start-up) and read by
// others afterwards.
//
// Threads: both are safe from any thread. The first reader of a Lazy builds
// the value while every other reader waits for it; afterwards reading does
// not wait. Values are never destroyed before the process ends (keep them in
// function-local statics or as members of objects that live that long).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tavix {

template <typename T>
class Lazy {
 public:
  explicit Lazy(std::function<T()> make) : make_(std::move(make)) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  const T& get() {
    std::call_once(once_, [this] {
      value_.emplace(make_());
      make_ = nullptr;  // what the builder captured is not needed again
      built_.store(true, std::memory_order_release);
    });
    return *value_;
  }
  bool built() const { return built_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::function<T()> make_;
  std::optional<T> value_;
  std::atomic<bool> built_{false};
};

template <typename T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The first value stays; false when the cell was filled before.
  bool set(T v) {
    bool mine = false;
    std::call_once(once_, [&] {
      value_.emplace(std::move(v));
      ready_.store(true, std::memory_order_release);
      mine = true;
    });
    return mine;
  }

  // The value, or nullptr while the owner has not filled the cell.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag once_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace tavix

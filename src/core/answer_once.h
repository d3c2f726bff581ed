// An answer that is given exactly once: the first call answers, a later one
// is dropped (on_repeat hears of it), and when the last holder lets go
// without having answered, the fallback answers instead. Page calls,
// custom-scheme requests and their responders all answer through this.
//
// Holders share one answer: std::function (what tasks and continuations are
// carried in) needs copyable callables, so copies are handles to the same
// answer rather than new ones.
//
// Threads: safe from any thread; exactly one of the calls or the fallback
// reaches the sink.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace tavix {

template <typename... A>
class AnswerOnce {
 public:
  using Sink = std::function<void(A...)>;
  using Fallback = std::function<void(const Sink&)>;

  AnswerOnce() = default;
  explicit AnswerOnce(Sink sink, Fallback fallback = {}, std::function<void()> on_repeat = {})
      : s_(std::make_shared<State>()) {
    s_->sink = std::move(sink);
    s_->fallback = std::move(fallback);
    s_->on_repeat = std::move(on_repeat);
  }

  // True when this call gave the answer.
  bool operator()(A... a) const {
    if (!s_) return false;
    if (s_->done.exchange(true)) {
      if (s_->on_repeat) s_->on_repeat();
      return false;
    }
    if (s_->sink) s_->sink(std::forward<A>(a)...);
    return true;
  }

  bool answered() const { return s_ && s_->done.load(); }
  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  struct State {
    Sink sink;
    Fallback fallback;
    std::function<void()> on_repeat;
    std::atomic<bool> done{false};
    ~State() {
      if (!done.exchange(true) && fallback && sink) fallback(sink);
    }
  };
  std::shared_ptr<State> s_;
};

}  // namespace tavix

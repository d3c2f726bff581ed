// Loaded recognisers kept between recognitions, one a key (a language
// set): loading a language's data costs more than recognising a small
// picture, so a recognition borrows the loaded one and gives it back.
// A recogniser is used by one thread at a time: a borrowed one is out of
// the pool, and a second recognition of the same key meanwhile loads its
// own, which is dropped on return when the key already has one ready.
// close() (the program's exit) drops every ready one, and from then on
// nothing is kept: one given back is dropped.
//
// Threads: every method is safe from any thread. The lock guards the map
// and the closed flag only; a recogniser is never loaded, used or dropped
// under it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tavix::ocr {

template <typename T>
class ReadyPool {
 public:
  // The ready one for `key`, taken out of the pool; null when none is.
  std::unique_ptr<T> borrow(const std::string& key) {
    std::lock_guard g(mu_);
    auto it = ready_.find(key);
    if (it == ready_.end()) return nullptr;
    std::unique_ptr<T> out = std::move(it->second);
    ready_.erase(it);
    return out;
  }

  // Keeps `item` for the next borrow of `key`, unless the key has one
  // ready or the pool is closed; then it is dropped here, outside the lock.
  void give_back(const std::string& key, std::unique_ptr<T> item) {
    {
      std::lock_guard g(mu_);
      if (!closed_ && !ready_.contains(key)) {
        ready_.emplace(key, std::move(item));
        return;
      }
    }
    item.reset();
  }

  void close() {
    std::map<std::string, std::unique_ptr<T>> doomed;
    {
      std::lock_guard g(mu_);
      closed_ = true;
      doomed.swap(ready_);
    }
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<T>> ready_;
  bool closed_ = false;
};

}  // namespace tavix::ocr

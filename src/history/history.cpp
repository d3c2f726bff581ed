/*
 * Keeps a bounded list of earlier item lists, oldest at the front, so the latest change can be
 * taken back. push appends at the back and trims the front, take_newest pops the back, and rows
 * walks backwards. One mutex guards the list, while the clock is fixed at construction and called
 * before the lock is taken.
 */
#include "history/history.h"

#include <chrono>

namespace tavix {

std::string_view actor_word(Actor a) { return a == Actor::Agent ? "agent" : "user"; }

std::uint64_t system_seconds() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Calling an empty std::function throws, so a missing clock is replaced here and push can call
// now_ unchecked.
History::History(Clock now) : now_(now ? std::move(now) : Clock(system_seconds)) {}

void History::push(std::string label, Actor actor, std::vector<Item> snapshot) {
  HistoryEntry e{std::move(label), std::move(snapshot), now_(), actor};
  std::vector<HistoryEntry> dropped;  // freed outside the lock
  std::lock_guard lk(mu_);
  entries_.push_back(std::move(e));
  if (entries_.size() > kMaxEntries) {
    auto excess = static_cast<std::ptrdiff_t>(entries_.size() - kMaxEntries);
    dropped.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.begin() + excess));
    entries_.erase(entries_.begin(), entries_.begin() + excess);
  }
}

std::vector<HistoryRow> History::rows() const {
  std::lock_guard lk(mu_);
  std::vector<HistoryRow> out;
  out.reserve(entries_.size());
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    out.push_back(HistoryRow{it->at, it->label, std::string(actor_word(it->actor)), it->items.size()});
  return out;
}

std::optional<HistoryEntry> History::take_newest() {
  std::lock_guard lk(mu_);
  if (entries_.empty()) return std::nullopt;
  HistoryEntry e = std::move(entries_.back());
  entries_.pop_back();
  return e;
}

void History::clear() {
  // Declared before the guard, as in push: locals are destroyed in reverse order, so the mutex is
  // released before the old snapshots are freed.
  std::vector<HistoryEntry> old;
  std::lock_guard lk(mu_);
  old.swap(entries_);
}

std::size_t History::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}


}  // namespace tavix

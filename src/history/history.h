// The undo history of the dock's items: each local change keeps the whole
// list as it was before, with a label and who made it. Memory only; the
// newest 50 entries are kept.
//
// Threads: every method is safe from any thread (one lock, the history
// lock). The item store pushes while it holds the items lock, so entries
// come in the order the edits were made; the lock order is items -> history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ranked_mutex.h"
#include "records/item.h"
#include "records/results.h"

namespace tavix {

enum class Actor : std::uint8_t { User = 0, Agent = 1 };

// "user" or "agent".
std::string_view actor_word(Actor a);

struct HistoryEntry {
  std::string label;
  std::vector<Item> items;  // the list before the change
  std::uint64_t at = 0;     // seconds since the Unix epoch; 0 before 1970
  Actor actor = Actor::User;
};

class History {
 public:
  static constexpr std::size_t kMaxEntries = 50;
  using Clock = std::function<std::uint64_t()>;

  // `now` gives whole seconds since the epoch; the default reads the system clock.
  explicit History(Clock now = {});

  void push(std::string label, Actor actor, std::vector<Item> snapshot);
  // One row per entry, newest first.
  std::vector<HistoryRow> rows() const;
  // Removes and gives the newest entry.
  std::optional<HistoryEntry> take_newest();
  void clear();
  std::size_t size() const;

 private:
  Clock now_;
  mutable RankedMutex mu_{LockRank::History};
  std::vector<HistoryEntry> entries_;  // oldest first
};

// Seconds since the epoch by the system clock; 0 when it stands before 1970.
std::uint64_t system_seconds();

}  // namespace tavix

#include "core/ranked_mutex.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace tavix {
namespace {

// The ranked locks this thread holds, in the order taken (ranks strictly
// rising, so the last one is the highest). No destructor: log lines and
// their lock may still run while a thread's other thread-locals go away.
constexpr std::size_t kMaxHeld = static_cast<std::size_t>(LockRank::Count);
struct Held {
  const RankedMutex* locks[kMaxHeld];
  std::size_t count;
};
thread_local Held t_held{};

[[noreturn]] void broken(const char* what, const RankedMutex& taking, const RankedMutex* other) {
  // Straight to stderr: the log sink is itself a ranked lock.
  if (other) {
    std::fprintf(stderr, "lock order broken: %s \"%.*s\" (rank %u) while holding \"%.*s\" (rank %u)\n", what,
                 static_cast<int>(taking.name().size()), taking.name().data(), static_cast<unsigned>(taking.rank()),
                 static_cast<int>(other->name().size()), other->name().data(), static_cast<unsigned>(other->rank()));
  } else {
    std::fprintf(stderr, "lock order broken: %s \"%.*s\" (rank %u), which this thread does not hold\n", what,
                 static_cast<int>(taking.name().size()), taking.name().data(), static_cast<unsigned>(taking.rank()));
  }
  std::fflush(stderr);
  std::abort();
}

void check_before_lock(const RankedMutex& m) {
  Held& h = t_held;
  if (h.count == 0) return;
  const RankedMutex* top = h.locks[h.count - 1];
  if (top->rank() < m.rank()) return;
  for (std::size_t i = 0; i < h.count; ++i)
    if (h.locks[i] == &m) broken("taking again", m, &m);
  broken("taking", m, top);
}

void note_locked(const RankedMutex& m) {
  Held& h = t_held;
  // Ranks rise strictly and there are Count of them, so this cannot overflow.
  h.locks[h.count++] = &m;
}

void note_unlocked(const RankedMutex& m) {
  Held& h = t_held;
  for (std::size_t i = h.count; i-- > 0;) {
    if (h.locks[i] != &m) continue;
    // Removing one from the middle keeps the rest in rising order.
    for (std::size_t j = i + 1; j < h.count; ++j) h.locks[j - 1] = h.locks[j];
    --h.count;
    return;
  }
  broken("releasing", m, nullptr);
}

}  // namespace

void RankedMutex::lock() {
  if constexpr (kThreadChecks) check_before_lock(*this);
  mu_.lock();
  if constexpr (kThreadChecks) note_locked(*this);
}

void RankedMutex::unlock() {
  if constexpr (kThreadChecks) note_unlocked(*this);
  mu_.unlock();
}

}  // namespace tavix

#include "core/file_locks.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/log.h"

namespace tavix {
namespace {

// A leaf lock: held only to find or add an entry, never while a file lock is
// taken, so it needs no rank.
std::mutex& table_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::unique_ptr<RankedMutex>>& table() {
  static auto* t = new std::map<std::string, std::unique_ptr<RankedMutex>>();  // outlives exit-time writers
  return *t;
}

std::string key_of(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) abs = path;
  return abs.lexically_normal().string();
}

}  // namespace

RankedMutex& file_lock_of(const std::filesystem::path& path, LockRank rank) {
  std::string key = key_of(path);
  std::lock_guard lk(table_mu());
  auto& slot = table()[key];
  if (!slot) slot = std::make_unique<RankedMutex>(rank);
  if (slot->rank() != rank) {
    log_line("core", "one file locked under two ranks: " + key);
    std::abort();
  }
  return *slot;
}

}  // namespace tavix

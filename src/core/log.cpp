/*
 * Formats tagged lines and passes each to the installed sink, or to standard error when none is
 * set.
 */
#include "core/log.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "core/ranked_mutex.h"

namespace tavix {
namespace {
constinit RankedMutex g_sink_mu{LockRank::LogSink};
LogSink g_sink;
}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lk(g_sink_mu);
  g_sink = std::move(sink);
}

void log_raw(std::string_view line) {
  std::string s(line);
  {
    // The sink runs under this non-recursive lock, so it must not log or call set_log_sink itself.
    std::lock_guard lk(g_sink_mu);
    if (g_sink) {
      g_sink(s);
      return;
    }
  }
  s.push_back('\n');
  const char* p = s.data();
  size_t left = s.size();
  // A short write resumes at the first unsent byte; an error drops the rest.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void log_line(std::string_view tag, std::string_view message) {
  std::string s;
  s.reserve(tag.size() + message.size() + 3);
  s += '[';
  s += tag;
  s += "] ";
  s += message;
  log_raw(s);
}

}  // namespace tavix

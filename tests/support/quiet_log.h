// Silences the program's log lines for as long as it lives (a test fixture
// member), so expected failures do not flood the test output.
#pragma once

#include <string_view>

#include "core/log.h"

namespace tavix::testing {

struct QuietLog {
  QuietLog() { set_log_sink([](std::string_view) {}); }
  ~QuietLog() { set_log_sink(nullptr); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

}  // namespace tavix::testing

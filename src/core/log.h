// Diagnostics: one line on standard error, tagged by feature ("[store]").
// Log lines are never translated and never carry secrets.
#pragma once

#include <functional>
#include <string_view>

namespace tavix {

// Writes "[tag] message\n" to standard error as one write, safe from any thread.
void log_line(std::string_view tag, std::string_view message);

// Writes the message as it stands (for lines whose tag is part of the text).
void log_raw(std::string_view line);

// Tests capture log lines by installing a sink; nullptr restores stderr.
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink(LogSink sink);

}  // namespace tavix

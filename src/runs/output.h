// What a child writes, from the pipe to the run's lines: the shared byte
// buffer a reader thread fills, the decoding that takes from it, and the
// splitting into kept lines.
//
// Threads: OutputBuffer is shared by one reader thread (append) and the
// supervisor (take), each under the buffer's own short lock. OutputLines
// belongs to whoever holds the run table's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tavix::runs {

inline constexpr std::size_t kBufferLimit = 1'048'576;  // past this after an append...
inline constexpr std::size_t kBufferKeep = 524'288;     // ...only the newest bytes stay
inline constexpr std::size_t kReadChunk = 8'192;        // one read of a pipe
inline constexpr std::size_t kLineChars = 500;          // longer lines are cut and get "…"
inline constexpr std::size_t kLinesKept = 200;
inline constexpr std::size_t kTailLines = 6;
inline constexpr std::size_t kTailChars = 400;

class OutputBuffer {
 public:
  // Appends raw bytes as read; a buffer left longer than kBufferLimit is cut
  // to its newest kBufferKeep bytes, so a child nobody drains cannot grow it.
  void append(std::string_view bytes);
  // Everything buffered so far, decoded as UTF-8 (ill-formed bytes become
  // U+FFFD). A sequence the last read cut short waits for the next take.
  std::string take_text();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::string bytes_;
  std::string held_;  // an incomplete sequence at the end of the last take
};

// The last kTailLines lines joined with LF; over kTailChars characters, the
// first kTailChars and "…".
std::string output_tail(const std::deque<std::string>& lines);

// The kept lines of one process and the unfinished line of each stream.
struct OutputLines {
  std::deque<std::string> lines;  // newest last, at most kLinesKept
  std::uint64_t serial = 0;       // moves with every line added
  std::optional<Clock::time_point> first_output_at;

  struct Partial {
    std::string text;
    bool skipping = false;  // the rest of a line already flushed as cut
  };
  Partial out, err;
};

enum class Stream { Out, Err };

// Splits new text into lines: a line feed ends a line, carriage returns at
// its end go, blank lines are dropped, long lines are cut. A partial line
// longer than the cut is flushed at once (then the rest up to its line feed
// is dropped), so output with no line feed cannot grow. Each kept line is
// written as "[run:{label}] {line}" to standard error.
void record_output(OutputLines& o, std::string_view text, std::string_view label, Stream s,
                   Clock::time_point now);

}  // namespace tavix::runs

// The PRIMARY selection read on an X connection of its own (Xlib), apart
// from GTK's: its owner window, the server time at which that owner took it
// (XFixes selection-owner notifications, asked for when the reader opens,
// so a change made before then has no known time), and its text converted
// as UTF8_STRING into a window of the reader's own within a wait.
//
// Threads: one thread at a time (a lock orders callers); nothing of GTK's
// is touched, so the main thread is never waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tavix::platform::gtk {

class PrimaryReader {
 public:
  virtual ~PrimaryReader() = default;
  virtual std::optional<ClipboardPort::PrimaryOwner> owner() = 0;
  virtual std::optional<std::string> text(std::chrono::milliseconds wait) = 0;
};

// Null when the display cannot be opened or has no XFixes.
std::unique_ptr<PrimaryReader> open_primary_reader(const char* display_name = nullptr);

}  // namespace tavix::platform::gtk

// The clipboard's live side as the program owns it: the listener with its
// worker, the writer, the program's own sequence number and the paste
// target. Built from the desktop's clipboard and paste ports (either may
// be missing: then nothing is listened to, and writes fail).
//
// Threads: see listener.h, writer.h and paste.h; this object adds no state
// of its own beyond the sequence number (one atomic word).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "clipcapture/listener.h"
#include "clipcapture/paste.h"
#include "clipcapture/writer.h"

namespace tavix::clipcapture {

struct ClipServiceDeps {
  platform::ClipboardPort* clipboard = nullptr;
  platform::PasteInput* paste = nullptr;
  clipboard::ClipHistory* history = nullptr;
  Clock* clock = nullptr;  // null: the real clock
  std::filesystem::path config;    // prefs.json's folder, for clipEnabled
};

class ClipService {
 public:
  explicit ClipService(ClipServiceDeps deps);

  // After the history's load: watches the clipboard and starts the worker,
  // then raises the history's `listening` flag when the watch stands.
  void start_listener();

  ClipWriter& writer() { return writer_; }
  ClipListener& listener() { return listener_; }
  PasteTarget& paste_target() { return target_; }
  platform::PasteInput* paste_input() const { return deps_.paste; }
  std::uint32_t own_seq() const { return own_seq_.load(); }

 private:
  ClipServiceDeps deps_;
  std::atomic<std::uint32_t> own_seq_{0};
  PasteTarget target_;
  ClipWriter writer_;
  ClipListener listener_;  // last: its worker uses the members above
};

}  // namespace tavix::clipcapture

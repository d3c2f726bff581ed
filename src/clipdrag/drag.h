// Dragging the files of a files entry out of its sticky note: the checks
// the note's call must pass (the entry, its kind, files that still exist,
// the button still held, no drag under way, a window to drag from), then
// the drag itself on the main thread, offering the files for copying.
//
// At most one drag exists: `in_drag` is set by the call that starts one and
// cleared when that drag ends (dropped, cancelled or failed), or by the
// call itself when the drag cannot be handed to the main thread.
//
// Threads: request() runs on the async workers; the drag runs on the main
// thread through the poster. `in_drag` is one atomic flag.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file_drag.h"

namespace tavix::clipboard {
class ClipHistory;
}

namespace tavix::clipdrag {

class ClipDrag {
 public:
  // Runs a function on the main thread; false when the loop has ended.
  using PostMain = std::function<bool(std::function<void()>)>;

  // `source` null: a desktop without drags (no button is ever down there).
  ClipDrag(platform::FileDragSource* source, PostMain post_main) : source_(source), post_(std::move(post_main)) {}

  // The checks in order, then the drag handed to the main thread; the
  // page's text on the first failing check.
  Status request(clipboard::ClipHistory& history, std::string_view id, std::string_view window);
  bool in_drag() const { return in_drag_.load(); }

 private:
  void run_main(std::string window, std::vector<std::string> paths);

  platform::FileDragSource* source_;
  PostMain post_;
  std::atomic<bool> in_drag_{false};
};

// The paths whose metadata can be read (files and folders alike), in order.
std::vector<std::string> existing_paths(const std::vector<std::string>& paths);

}  // namespace tavix::clipdrag

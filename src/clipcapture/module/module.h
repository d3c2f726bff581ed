// The clipboard history's commands that touch the clipboard or the desktop:
// copy_text, copy_clip_entry and paste_clipboard (the writes and the
// paste), save_clip_text and save_clip_image (the editor's saves, filed as
// new entries and written to the clipboard), ocr_clip_image (text
// recognition on the blocking pool) and drag_clip_files (the notes' drag);
// and the exit step that stops the clipboard listener's worker.
//
// Threads: the rows run on the async workers; every clipboard write and
// every recognition runs as a job of the blocking pool. The objects named
// in ClipCommandDeps must outlive the program's table and threads.
#pragma once

#include <functional>

#include "kernel/wiring.h"

namespace tavix::clipboard {
class ClipHistory;
}
namespace tavix::clipcapture {
class ClipService;
}
namespace tavix::clipdrag {
class ClipDrag;
}
namespace tavix::ocr {
class OcrEngine;
}

namespace tavix::clipcapture {

struct ClipCommandDeps {
  clipboard::ClipHistory* history = nullptr;
  ClipService* service = nullptr;
  clipdrag::ClipDrag* drag = nullptr;
  ocr::OcrEngine* ocr = nullptr;
  // Hides the clipboard panel when its window exists; null: nothing.
  std::function<void()> hide_clipboard_panel;
  // Whether the user's language is Chinese (for the recognition languages);
  // null: from the locale.
  std::function<bool()> chinese;
};

void install(kernel::Wiring& w, ClipCommandDeps deps);

}  // namespace tavix::clipcapture

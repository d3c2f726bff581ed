// The notebook window's pasted pictures. WebKitGTK gives a page's paste
// event no item for a picture the X clipboard offers (only a blob: address
// once its own paste has run, which the note's Markdown cannot keep), so
// the program takes the notebook's pastes before the engine does: when the
// clipboard offers a picture, its bytes go to the page's picture paste
// (window.__nbPastePicture(base64, extension)) and the engine never pastes;
// anything else is handed back to the engine's own paste. Only the page knows
// where its focus is: a picture pasted while a text box or the source has it
// comes back through the page command notebook_paste_back, which runs the
// engine's paste after all. No other window is hooked.
//
// Threads: hook_notebook_paste() runs once on the main thread. The hook runs
// on the main thread and never waits there: the clipboard (whose reads need
// the main thread free) is asked on the blocking pool, and the outcome goes
// back to the main thread through the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/clipboard.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace tavix::panels {

inline constexpr std::string_view kNotebookWindow = "notebook";

// The largest picture a note keeps; one byte more is enough for the page's
// store to refuse it with its own words, so no more than that is handed over.
inline constexpr std::size_t kPastePictureLimit = 33'554'432;

struct NotebookPasteDeps {
  platform::Shell* shell = nullptr;
  platform::ClipboardPort* clipboard = nullptr;
  platform::TaskRuntime* runtime = nullptr;
};

// Sets the notebook window's paste hook; without a shell, a clipboard or a
// runtime nothing is hooked and the engine keeps every paste.
Status hook_notebook_paste(NotebookPasteDeps deps);

// The picture among the owner's targets: the first whose type the notes can
// store (png, jpeg, gif, webp, bmp, avif), else the first other "image/" one
// (the page then says why it cannot be kept); none when nothing is a picture.
std::optional<std::string> picture_target(const std::vector<std::string>& targets);

// The extension of a picture type: without "image/", cut at the first "+",
// "jpeg" as "jpg" ("image/svg+xml" gives "svg").
std::string picture_extension(std::string_view type);

// The page's call for these bytes: the arguments between the hook's
// parentheses, two JSON strings.
std::string picture_call_args(std::string_view bytes, std::string_view extension);

}  // namespace tavix::panels

// The selected text at a drag: the accessibility tree's selection at the
// release point, then at the press point (programs that export their text
// over AT-SPI); failing both, the X PRIMARY selection, which terminals,
// browsers and Qt programs set on a drag without exporting it. PRIMARY is
// taken only when its owner window belongs to the target's process and,
// for a drag, was taken at or after the press, so an older selection of
// another program never shows as this drag's.
//
// Threads: the worker's (or another asker's) own; each reader is waited for
// at most its wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace tavix::selectmenu {

using SelectionFuture = std::future<std::optional<std::string>>;

struct SelectionSources {
  // The accessibility sampler's query (kind, x, y, characters per range);
  // none when it is not running.
  std::function<std::optional<SelectionFuture>(std::int32_t, std::int32_t, std::int32_t, std::int32_t)> query;
  platform::ClipboardPort* primary = nullptr;  // null: no PRIMARY reader
  // The process owning an X window (any window of the client); 0 unknown.
  std::function<std::uint32_t(std::uint32_t window)> window_pid;
  std::chrono::milliseconds wait{900};
  std::int32_t max_chars = 256;
};

// One answer of the sampler, waited for; none on no answer in time.
std::optional<std::string> wait_answer(std::optional<SelectionFuture> reply, std::chrono::milliseconds wait);

// PRIMARY for the process `pid`: none unless its owner belongs to it and,
// with `since` given, was taken at or after that X time; cut to max_chars.
std::optional<std::string> primary_selection(const SelectionSources& src, std::uint32_t pid,
                                             std::optional<std::uint32_t> since);

struct DragPoints {
  std::int32_t px = 0, py = 0;  // press
  std::int32_t qx = 0, qy = 0;  // release
  std::uint32_t press_time = 0;
};

// Kind 1 at the release point, then the press point, then PRIMARY.
std::optional<std::string> drag_selection(const SelectionSources& src, const DragPoints& d, std::uint32_t target_pid);

}  // namespace tavix::selectmenu

// Reading the clipboard once into a candidate for the history: one kind per
// change, files over an image over a text, each with its own limit. The
// program's own last write, the monitors' exclusion target, the history
// opt-out and a password manager's "secret" hint leave the clipboard alone.
//
// Threads: any thread but the main one (the port waits for the main
// thread); the listener's worker calls it, one capture at a time. A copied
// PNG's content hash is made on a thread of the capture's own while the
// picture decodes, ended before the capture returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/history.h"
#include "core/result.h"
#include "core/clock.h"
#include "platform/clipboard.h"

namespace tavix::clipcapture {

// Asking for the target list: attempts, the step of the growing sleep
// between them (30, 60 ... 270 ms), and how long one owner may take.
inline constexpr int kOpenAttempts = 10;
inline constexpr std::chrono::milliseconds kOpenRetryStep{30};
inline constexpr std::chrono::milliseconds kTargetsWait{250};
// One target's bytes: a 1920 x 1080 picture crosses in several parts.
inline constexpr std::chrono::milliseconds kDataWait{3000};

inline constexpr std::size_t kMaxTargets = 64;
inline constexpr std::size_t kMaxFiles = 64;
inline constexpr std::size_t kMaxImageDib = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxTextUnits = 524288;  // UTF-16 units

// Targets by which other programs ask monitors and histories to keep out.
inline constexpr std::string_view kExcludeTarget = "ExcludeClipboardContentFromMonitorProcessing";
inline constexpr std::string_view kHistoryOptTarget = "CanIncludeInClipboardHistory";
inline constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";

inline constexpr std::uint32_t kFormatEditedImage = 17;  // the alpha-carrying form
inline constexpr std::uint32_t kFormatDib = 8;

// The owner's targets after up to 10 attempts; "剪贴板被其他程序占用" when
// the owner never answered.
Result<std::vector<std::string>> open_clipboard_retry(platform::ClipboardPort& port, Clock& clock);

// One capture: an error text, nothing, or the candidate. `own_seq` is the
// sequence number of the program's last write. A clipboard whose sequence
// number moves while it is read gives nothing: the bytes may be the next
// owner's (our own write among them), and that change is captured on its
// own.
Result<std::optional<clipboard::ClipCapture>> capture_clipboard(platform::ClipboardPort& port,
                                                                const std::atomic<std::uint32_t>& own_seq,
                                                                Clock& clock);

// A clipboard text as the history takes it: invalid UTF-8 as U+FFFD, cut at
// the first NUL and at 524,288 UTF-16 units (never in the middle of a
// pair); none when nothing but white space is left.
std::optional<std::string> clip_text(std::string_view utf8);

// The local paths of a text/uri-list (or, with `gnome`, of
// x-special/gnome-copied-files, whose first line is the action), at most 64;
// a name that is not UTF-8 is left out with a log line.
std::vector<std::string> clip_files(std::string_view text, bool gnome);

// Top-down BGRA pixels as the edited-image DIB: a 108-byte V4 header with
// the standard masks and an alpha mask, then the pixels.
std::string edited_image_dib(std::uint32_t w, std::uint32_t h, std::string_view bgra);
inline constexpr std::uint32_t kEditedHeaderBytes = 108;
// The byte length of that DIB for a picture of w x h.
std::uint64_t edited_image_dib_bytes(std::uint32_t w, std::uint32_t h);

}  // namespace tavix::clipcapture

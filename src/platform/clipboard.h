// The system clipboard as the clipboard history sees it: the X CLIPBOARD
// selection. Reading asks the current owner for its target list and then for
// one target's bytes; an owner that does not answer within the wait counts
// as busy. Writing takes the selection and serves the offered targets until
// another program takes it.
//
// X has no clipboard sequence number, so the layer keeps one: it advances on
// every write of our own and on every other change of owner (another
// program's copy, a copy made in one of the program's own windows, the
// owner going away); the change that a write of ours causes is not counted
// a second time. A write answers the number it made, so the
// history can tell its own writes apart and the vault can empty the
// clipboard only while it still holds that very write.
//
// Threads: sequence() is safe from any thread. targets(), data(), write()
// and clear_if() are for threads other than the main thread: a write's
// toolkit work runs on the main thread and the caller waits for it, and a
// read may need the main thread to answer it (when the program itself owns
// the clipboard). watch() runs on the main thread; its callback is called
// there, once per owner change.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/secure.h"

namespace tavix::platform {

// What one write puts on the clipboard: each target with its bytes, in the
// order offered. The X text targets of older programs (STRING, TEXT,
// COMPOUND_TEXT) are given as UTF-8 like the others; the desktop converts
// them to their own encodings when they are asked for.
struct ClipOffer {
  std::vector<std::pair<std::string, std::string>> targets;
  // A secret (a vault password): every copy of the bytes that this offer
  // owns is zeroed when it goes. Moves hand the storage on whole.
  bool secret = false;

  ClipOffer() = default;
  ClipOffer(ClipOffer&&) noexcept = default;
  ClipOffer& operator=(ClipOffer&& o) noexcept {
    wipe_if_secret();
    targets = std::move(o.targets);
    secret = o.secret;
    return *this;
  }
  ClipOffer(const ClipOffer&) = default;
  ClipOffer& operator=(const ClipOffer&) = default;
  ~ClipOffer() { wipe_if_secret(); }

 private:
  void wipe_if_secret() {
    if (!secret) return;
    for (auto& t : targets) wipe(t.second);
  }
};

inline bool is_x_text_target(std::string_view target) {
  return target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT";
}

class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;

  // Reports every change of the clipboard's owner (own writes included) by
  // calling on_change on the main thread. The error, when the display gives
  // no selection notification, is its own text.
  virtual Status watch(std::function<void()> on_change) = 0;

  // The owner's targets, in its order; empty when nobody owns the clipboard;
  // none when the owner did not answer within `wait`.
  virtual std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) = 0;
  // The bytes of one target; none when the owner refused or did not answer.
  virtual std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) = 0;

  // The layer's sequence number (0 before the first change it saw).
  virtual std::uint32_t sequence() = 0;

  // Takes the clipboard with the offer; the sequence number of this write.
  // The number is also swapped into `own` before the change is reported to
  // the watcher, so a capture woken by this very change already sees it.
  virtual Result<std::uint32_t> write(ClipOffer offer, std::atomic<std::uint32_t>& own) = 0;
  // Empties the clipboard only while its sequence number is still `seq`
  // (the program still owns that write); the new sequence number (also
  // swapped into `own`) when it did, none when the clipboard has changed
  // since.
  virtual Result<std::optional<std::uint32_t>> clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) = 0;

  // Decodes an image type the program does not read itself into top-down
  // BGRA pixels; none when it cannot. A picture of more than `max_pixels`
  // pixels is stopped at its header, before its pixels are allocated: the
  // answer then holds its size and no pixels. Runs on the calling thread
  // (the capture worker), never the main thread.
  // The PRIMARY selection (what a drag selected in any program), read on
  // an X connection of the reader's own, so it never waits on the main
  // thread; for one thread at a time (the select worker, the sampler).
  // Its owner window and the X server time at which that owner took it
  // (0 when the reader did not see it happen); none when nobody owns it.
  struct PrimaryOwner {
    std::uint32_t window = 0;
    std::uint32_t time = 0;
  };
  virtual std::optional<PrimaryOwner> primary_owner() { return std::nullopt; }
  // Its text, asked as UTF8_STRING; none when the owner refused, did not
  // answer within `wait`, or nobody owns it.
  virtual std::optional<std::string> primary_text(std::chrono::milliseconds wait) {
    (void)wait;
    return std::nullopt;
  }

  struct Pixels {
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::string bgra;
  };
  virtual std::optional<Pixels> decode_image(const std::string& target, const std::string& bytes,
                                             std::uint64_t max_pixels) = 0;
};

}  // namespace tavix::platform

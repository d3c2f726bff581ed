// A clipboard for tests: another program's content is set by the test, the
// program's own writes become the content, and the sequence number moves
// as the layer's does (every owner change and every own write).
//
// Threads: every method is safe from any thread (one lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"

namespace tavix::platform {

class FakeClipboard final : public ClipboardPort {
 public:
  // A target and its bytes; none: the owner refuses that target.
  using Target = std::pair<std::string, std::optional<std::string>>;

  // Another program takes the clipboard with these targets (empty: nobody
  // owns it). Advances the sequence number and reports the change.
  void set_foreign(std::vector<Target> targets);
  // The next n target requests go unanswered (a busy owner).
  void set_busy(int n);
  // The next write fails with this text.
  void fail_next_write(std::string error);
  // What decode_image answers (for every target), and how often it was asked.
  void set_decoded(std::optional<Pixels> p);
  int decodes() const;
  // Reports one more change without changing the content.
  void notify();
  // The PRIMARY selection: its owner (none: nobody), its text (none: the
  // owner refuses UTF8_STRING) and how long the owner takes to answer (an
  // answer slower than the asker's wait is none; nothing sleeps).
  void set_primary(std::optional<PrimaryOwner> owner, std::optional<std::string> text,
                   std::chrono::milliseconds answer_after = std::chrono::milliseconds(0));
  // The waits primary_text() was given, in order.
  std::vector<std::chrono::milliseconds> primary_waits() const;

  // The last own write (its targets), or none.
  std::optional<ClipOffer> last_write() const;
  bool empty() const;
  int target_requests() const;
  int writes() const;

  Status watch(std::function<void()> on_change) override;
  std::optional<std::vector<std::string>> targets(std::chrono::milliseconds wait) override;
  std::optional<std::string> data(const std::string& target, std::chrono::milliseconds wait) override;
  std::uint32_t sequence() override;
  Result<std::uint32_t> write(ClipOffer offer, std::atomic<std::uint32_t>& own) override;
  Result<std::optional<std::uint32_t>> clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) override;
  std::optional<Pixels> decode_image(const std::string& target, const std::string& bytes,
                                     std::uint64_t max_pixels) override;
  std::optional<PrimaryOwner> primary_owner() override;
  std::optional<std::string> primary_text(std::chrono::milliseconds wait) override;

  // What watch() answers (default: success).
  std::optional<std::string> watch_error;

 private:
  // Advances the sequence number (recording it in `own` when given) and
  // reports the change with the lock released.
  std::uint32_t changed(std::unique_lock<std::mutex>& lk, std::atomic<std::uint32_t>* own = nullptr);

  mutable std::mutex mu_;
  std::vector<Target> content_;
  std::optional<ClipOffer> last_write_;
  std::uint32_t seq_ = 0;
  int busy_ = 0;
  int target_requests_ = 0;
  int writes_ = 0;
  std::optional<std::string> write_error_;
  std::optional<Pixels> decoded_;
  int decodes_ = 0;
  std::function<void()> on_change_;
  std::optional<PrimaryOwner> primary_owner_;
  std::optional<std::string> primary_text_;
  std::chrono::milliseconds primary_after_{0};
  std::vector<std::chrono::milliseconds> primary_waits_;
};

}  // namespace tavix::platform

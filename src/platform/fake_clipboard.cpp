/*
 * Keeps clipboard content, a sequence number and scripted answers in memory under one lock.
 * Foreign content, own writes and successful clears all end in changed(), which advances the
 * number and then calls the watcher with the lock released, so the watcher may call back into the
 * clipboard. The PRIMARY selection is separate state: setting it neither moves the number nor
 * reports a change.
 */
#include "platform/fake_clipboard.h"

namespace tavix::platform {

// Needs lk held and returns with it released, so callers must finish their work on the members
// first.
std::uint32_t FakeClipboard::changed(std::unique_lock<std::mutex>& lk, std::atomic<std::uint32_t>* own) {
  std::uint32_t seq = ++seq_;
  // Stored before the watcher runs, so a watcher that compares own with sequence() already sees
  // the new number.
  if (own) own->exchange(seq);
  auto fn = on_change_;
  lk.unlock();
  if (fn) fn();
  return seq;
}

void FakeClipboard::set_foreign(std::vector<Target> targets) {
  std::unique_lock lk(mu_);
  content_ = std::move(targets);
  changed(lk);
}

void FakeClipboard::set_busy(int n) {
  std::lock_guard lk(mu_);
  busy_ = n;
}

void FakeClipboard::fail_next_write(std::string error) {
  std::lock_guard lk(mu_);
  write_error_ = std::move(error);
}

void FakeClipboard::set_decoded(std::optional<Pixels> p) {
  std::lock_guard lk(mu_);
  decoded_ = std::move(p);
}

void FakeClipboard::notify() {
  std::unique_lock lk(mu_);
  auto fn = on_change_;
  lk.unlock();
  if (fn) fn();
}

std::optional<ClipOffer> FakeClipboard::last_write() const {
  std::lock_guard lk(mu_);
  return last_write_;
}

bool FakeClipboard::empty() const {
  std::lock_guard lk(mu_);
  return content_.empty();
}

int FakeClipboard::target_requests() const {
  std::lock_guard lk(mu_);
  return target_requests_;
}

int FakeClipboard::writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}

Status FakeClipboard::watch(std::function<void()> on_change) {
  std::lock_guard lk(mu_);
  if (watch_error) return err(*watch_error);
  on_change_ = std::move(on_change);
  return {};
}

std::optional<std::vector<std::string>> FakeClipboard::targets(std::chrono::milliseconds) {
  std::lock_guard lk(mu_);
  ++target_requests_;
  // Only target requests meet the busy owner; data() still answers. The unanswered requests are
  // counted as well.
  if (busy_ > 0) {
    --busy_;
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& t : content_) out.push_back(t.first);
  return out;
}

std::optional<std::string> FakeClipboard::data(const std::string& target, std::chrono::milliseconds) {
  std::lock_guard lk(mu_);
  // The first entry with this name decides. None means either that the target is absent or that
  // its owner refuses it.
  for (const auto& t : content_)
    if (t.first == target) return t.second;
  return std::nullopt;
}

std::uint32_t FakeClipboard::sequence() {
  std::lock_guard lk(mu_);
  return seq_;
}

Result<std::uint32_t> FakeClipboard::write(ClipOffer offer, std::atomic<std::uint32_t>& own) {
  std::unique_lock lk(mu_);
  // A failed write leaves content, sequence number and write count as they were, and the next
  // write works again.
  if (write_error_) {
    std::string e = std::move(*write_error_);
    write_error_.reset();
    return err(std::move(e));
  }
  ++writes_;
  content_.clear();
  // The bytes are copied here because the offer itself is moved into last_write_ next.
  for (const auto& [t, bytes] : offer.targets) content_.emplace_back(t, bytes);
  last_write_ = std::move(offer);
  return changed(lk, &own);
}

Result<std::optional<std::uint32_t>> FakeClipboard::clear_if(std::uint32_t seq, std::atomic<std::uint32_t>& own) {
  std::unique_lock lk(mu_);
  // Compared and cleared under one lock, so no change can slip between. A stale number is a
  // success without a value, and own stays untouched.
  if (seq != seq_) return std::optional<std::uint32_t>{};
  content_.clear();
  return std::optional<std::uint32_t>{changed(lk, &own)};
}

// The area is computed in 64 bits: 70000 x 70000 is 4,900,000,000, which would wrap in 32. An area
// equal to max_pixels still returns the pixels.
std::optional<ClipboardPort::Pixels> FakeClipboard::decode_image(const std::string&, const std::string&,
                                                                  std::uint64_t max_pixels) {
  std::lock_guard lk(mu_);
  ++decodes_;
  // As the desktop's decoder: a picture past the bound is its size alone.
  if (decoded_ && std::uint64_t{decoded_->w} * decoded_->h > max_pixels) return Pixels{decoded_->w, decoded_->h, {}};
  return decoded_;
}

int FakeClipboard::decodes() const {
  std::lock_guard lk(mu_);
  return decodes_;
}

void FakeClipboard::set_primary(std::optional<PrimaryOwner> owner, std::optional<std::string> text,
                                std::chrono::milliseconds answer_after) {
  std::lock_guard lk(mu_);
  primary_owner_ = owner;
  primary_text_ = std::move(text);
  primary_after_ = answer_after;
}

std::vector<std::chrono::milliseconds> FakeClipboard::primary_waits() const {
  std::lock_guard lk(mu_);
  return primary_waits_;
}

std::optional<ClipboardPort::PrimaryOwner> FakeClipboard::primary_owner() {
  std::lock_guard lk(mu_);
  return primary_owner_;
}

std::optional<std::string> FakeClipboard::primary_text(std::chrono::milliseconds wait) {
  std::lock_guard lk(mu_);
  primary_waits_.push_back(wait);
  // An answer after 50 ms is in time for a wait of 50 ms but not for one of 49.
  if (!primary_owner_ || primary_after_ > wait) return std::nullopt;
  return primary_text_;
}

}  // namespace tavix::platform

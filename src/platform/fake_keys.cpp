/*
 * Simulates hotkey grabs and an input device in memory. Presses go into a queue under the lock and
 * wake the thread blocked in take_presses, which drains it. Input sessions hold only a reference
 * to their device, so they share its script, key log and held keys, and the device must outlive
 * them.
 */
#include "platform/fake_keys.h"

#include <algorithm>

namespace tavix::platform {

GrabOutcome FakeHotkeyGrabs::grab(int id, std::uint8_t mods, std::uint32_t vk) {
  std::lock_guard lk(mu_);
  // Logged before the outcome is known, so failed and taken grabs appear too.
  log_.push_back("grab " + std::to_string(id) + " " + std::to_string(mods) + "/" + std::to_string(vk));
  if (fail_next_) {
    GrabOutcome o{GrabOutcome::Kind::Failed, *fail_next_};
    fail_next_.reset();
    return o;
  }
  if (elsewhere_.count({mods, vk})) return {GrabOutcome::Kind::Taken, {}};
  // Only other ids conflict: grabbing again under the same id replaces its chord, or keeps it if
  // unchanged.
  for (const auto& [other, chord] : grabbed_)
    if (other != id && chord == std::make_pair(mods, vk)) return {GrabOutcome::Kind::Taken, {}};
  grabbed_[id] = {mods, vk};
  return {};
}

void FakeHotkeyGrabs::ungrab(int id) {
  std::lock_guard lk(mu_);
  log_.push_back("ungrab " + std::to_string(id));
  grabbed_.erase(id);
}

void FakeHotkeyGrabs::take_presses(std::vector<int>& out, bool wait) {
  std::unique_lock lk(mu_);
  if (wait) cv_.wait(lk, [&] { return woken_ || !presses_.empty(); });
  // The flag stays set until a take, so a wake() that comes before the wait is not lost; several
  // wakes merge into one. A take without waiting uses it up too.
  woken_ = false;
  // Appends, so what out already held stays in front.
  out.insert(out.end(), presses_.begin(), presses_.end());
  presses_.clear();
}

void FakeHotkeyGrabs::wake() {
  {
    std::lock_guard lk(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void FakeHotkeyGrabs::hold_elsewhere(std::uint8_t mods, std::uint32_t vk) {
  std::lock_guard lk(mu_);
  elsewhere_.insert({mods, vk});
}

void FakeHotkeyGrabs::fail_next(std::string text) {
  std::lock_guard lk(mu_);
  fail_next_ = std::move(text);
}

void FakeHotkeyGrabs::press(int id) {
  {
    std::lock_guard lk(mu_);
    // The grab is checked at press time; a press already queued survives a later ungrab.
    if (!grabbed_.count(id)) return;
    presses_.push_back(id);
  }
  cv_.notify_all();
}

std::map<int, std::pair<std::uint8_t, std::uint32_t>> FakeHotkeyGrabs::grabbed() const {
  std::lock_guard lk(mu_);
  return grabbed_;
}

std::vector<std::string> FakeHotkeyGrabs::log() const {
  std::lock_guard lk(mu_);
  return log_;
}

namespace {
class FakeSession : public InputSession {
 public:
  explicit FakeSession(FakeInputDevice& d) : d_(d) {}
  // Pointer and foreground each run the script anew, so a script that counts its calls advances
  // once for either question.
  std::optional<PointerState> pointer() override { return d_.frame().pointer; }
  Foreground foreground() override { return d_.frame().foreground; }
  void key(std::uint32_t vk, bool down) override { d_.inject(vk, down); }

 private:
  FakeInputDevice& d_;
};
}  // namespace

Result<std::unique_ptr<InputSession>> FakeInputDevice::open() {
  std::lock_guard lk(mu_);
  // The text is not reset, so later opens fail as well.
  if (fail_open_) return Error{*fail_open_};
  return std::unique_ptr<InputSession>(std::make_unique<FakeSession>(*this));
}

void FakeInputDevice::set_script(Script s) {
  std::lock_guard lk(mu_);
  script_ = std::move(s);
}

void FakeInputDevice::fail_open(std::string text) {
  std::lock_guard lk(mu_);
  fail_open_ = std::move(text);
}

std::vector<std::string> FakeInputDevice::keys() const {
  std::lock_guard lk(mu_);
  return keys_;
}

std::vector<std::uint32_t> FakeInputDevice::held() const {
  std::lock_guard lk(mu_);
  return held_;
}

void FakeInputDevice::clear_keys() {
  std::lock_guard lk(mu_);
  keys_.clear();
}

InputFrame FakeInputDevice::frame() {
  // The script is copied under the lock and run outside it, so it may call keys() or even
  // set_script() without deadlock.
  Script s;
  {
    std::lock_guard lk(mu_);
    s = script_;
  }
  return s ? s() : InputFrame{};
}

void FakeInputDevice::inject(std::uint32_t vk, bool down) {
  std::lock_guard lk(mu_);
  keys_.push_back((down ? "+" : "-") + std::to_string(vk));
  auto it = std::find(held_.begin(), held_.end(), vk);
  // A repeated down is logged again but held once: +17, +17, -17 leaves nothing held.
  if (down && it == held_.end()) held_.push_back(vk);
  if (!down && it != held_.end()) held_.erase(it);
}

}  // namespace tavix::platform

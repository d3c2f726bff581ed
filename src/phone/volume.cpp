#include "phone/volume.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log.h"
#include "edge/volume.h"

namespace tavix::phone {
namespace {

constexpr VolumeState kUnavailable{};

// The sink when the desktop has no sound server port: every open fails, so
// the phone sees "not available" and the log says why once.
struct NoAudio final : platform::AudioPort {
  std::unique_ptr<platform::AudioDevice> open(platform::AudioOpenError& why) override {
    why = {platform::AudioOpenError::Stage::Connect, "no sound server", 0};
    return nullptr;
  }
};

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string volume_push_json(const VolumeState& s) {
  return "{\"level\":" + std::to_string(s.level) + ",\"muted\":" + flag(s.muted) + ",\"available\":" +
         flag(s.available) + "}";
}

std::string volume_failure_text(const std::string& text, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  if (text.empty()) return hex;
  return text + " (" + hex + ")";
}

std::int32_t volume_level_of(double scalar) {
  double v = std::round(scalar * 100.0);  // halves away from zero
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, 0.0, 100.0));
}

// ---- the endpoint ----------------------------------------------------------

VolumeEndpoint::VolumeEndpoint(platform::AudioPort& port, Clock& clock, Publish publish)
    : port_(port), clock_(clock), publish_(std::move(publish)) {}

platform::AudioDevice* VolumeEndpoint::read_volume() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  auto now = clock_.now();
  // Opened anew every 2 s, so a change of the default sink is followed.
  if (device_ && got_at_ && duration_cast<seconds>(now - *got_at_) < kVolumeDeviceReuse) return device_.get();
  if (failed_at_ && duration_cast<seconds>(now - *failed_at_) < kVolumeRetryAfter) return nullptr;
  device_.reset();
  got_at_.reset();
  platform::AudioOpenError why;
  auto dev = port_.open(why);
  if (!dev) {
    error_ = edge::audio_open_text({why.stage, volume_failure_text(why.error, why.code), why.code});
    failed_at_ = now;
    return nullptr;
  }
  device_ = std::move(dev);
  got_at_ = now;
  failed_at_.reset();
  error_.reset();
  return device_.get();
}

// A device that failed a call is dropped with both instants, so the next
// use opens one at once instead of waiting out the retry pause.
void VolumeEndpoint::forget() {
  device_.reset();
  got_at_.reset();
  failed_at_.reset();
}

// One line per failure episode: a tick that reads the sink ends it.
void VolumeEndpoint::log_once() {
  if (logged_) return;
  log_line("volume", error_ ? *error_ : std::string("读不到音量"));
  logged_ = true;
}

void VolumeEndpoint::tick() {
  platform::AudioDevice* dev = read_volume();
  if (!dev) {
    log_once();
    publish_(kUnavailable);
    return;
  }
  auto level = dev->level();
  Result<bool> muted = level.ok() ? dev->muted() : Result<bool>(err(level.error()));
  if (!level.ok() || !muted.ok()) {
    error_ = volume_failure_text(muted.error(), dev->error_code());
    forget();
    log_once();
    publish_(kUnavailable);
    return;
  }
  logged_ = false;
  publish_({volume_level_of(*level), *muted, true});
}

void VolumeEndpoint::handle(const VolumeRequest& r) {
  platform::AudioDevice* dev = read_volume();
  if (!dev) {
    log_once();
    return;
  }
  if (r.toggle) {
    auto now = dev->muted();
    bool next = now.ok() ? !*now : true;  // unreadable: mute, the safe side
    if (!dev->set_muted(next).ok()) {
      error_ = "写静音失败";
      forget();
      log_line("volume", "手机：写静音失败");
      return;
    }
    log_line("volume", std::string("手机：静音 ") + (next ? "开" : "关"));
    return;
  }
  std::int32_t level = std::clamp(r.level, 0, 100);
  if (!dev->set_level(static_cast<double>(level) / 100.0).ok()) {
    error_ = "写音量失败";
    forget();
    log_line("volume", "手机：写音量 " + std::to_string(level) + " 失败");
    return;
  }
  // An audible level unmutes; 0 leaves the mute as it was.
  if (level >= 1) {
    auto m = dev->muted();
    if (m.ok() && *m) (void)dev->set_muted(false);
  }
  log_line("volume", "手机：音量 " + std::to_string(level));
}

// ---- the thread ------------------------------------------------------------

PhoneVolume::PhoneVolume(PhoneVolumeDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : real_clock()) {}

PhoneVolume::~PhoneVolume() { (void)thread_.stop_and_join(platform::LoopThread::kDestroyWait); }

void PhoneVolume::start() {
  Status s = thread_.start("dock-phone-volume", [this](const platform::StopToken& token) { run(token); });
  if (!s.ok()) log_line("volume", "音量线程没起来，手机上不能控制音量");
}

void PhoneVolume::quit() { thread_.request_stop(); }

void PhoneVolume::run(const platform::StopToken& token) {
  token.set_quit_action([this] {
    std::lock_guard lk(queue_mu_);
    quit_ = true;
    queue_cv_.notify_all();
  });
  NoAudio none;
  VolumeEndpoint ep(deps_.port ? *deps_.port : none, clock_, [this](const VolumeState& s) { publish(s); });
  running_.store(true);
  ep.tick();
  auto next = std::chrono::steady_clock::now() + deps_.tick;
  for (;;) {
    std::optional<VolumeRequest> req;
    {
      std::unique_lock lk(queue_mu_);
      queue_cv_.wait_until(lk, next, [this] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      if (!queue_.empty()) {
        req = queue_.front();
        queue_.pop_front();
      }
    }
    if (req) {
      ep.handle(*req);
      ep.tick();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    if (now < next) continue;
    ep.tick();
    // A timer, not a sleep: ticks keep their second, and a loop that fell
    // behind (a slow sound server) does not tick twice to catch up.
    next += deps_.tick;
    if (next <= now) next = now + deps_.tick;
  }
  running_.store(false);
  std::lock_guard lk(queue_mu_);
  queue_.clear();
}

void PhoneVolume::post(const VolumeRequest& r) {
  if (!running_.load()) return;
  std::lock_guard lk(queue_mu_);
  if (quit_) return;
  queue_.push_back(r);
  queue_cv_.notify_one();
}

void PhoneVolume::set_level(std::int32_t level) { post({false, std::clamp(level, 0, 100)}); }

void PhoneVolume::toggle_mute() { post({true, 0}); }

VolumeState PhoneVolume::state() const {
  std::lock_guard lk(state_mu_);
  return state_;
}

void PhoneVolume::publish(const VolumeState& s) {
  {
    std::lock_guard lk(state_mu_);
    state_ = s;
  }
  std::string text = volume_push_json(s);
  {
    std::lock_guard lk(pushed_mu_);
    if (text == last_pushed_) return;
    last_pushed_ = text;
  }
  if (deps_.push) deps_.push(text);
}

}  // namespace tavix::phone

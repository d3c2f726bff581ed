/*
 * Runs the update check and keeps its result in one Shared object, mirrored in update.json and
 * sent to the pages as JSON. Updater is a thin handle whose methods forward to Shared; a queued
 * check holds Shared itself, so it can finish after the Updater is gone. A check passes from
 * start_check, which marks it as running, to run_check on the runtime's pool, which fetches the
 * answer, stores it, then saves and pushes. ensure_loaded has to come before a check or a save,
 * because it fills the state from the file without looking at what is there.
 */
#include "updater/updater.h"

#include <unistd.h>

#include <array>
#include <system_error>

#include "core/fileio.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "records/codec.h"
#include "updater/release.h"
#include "updater/shared.h"

namespace tavix::updater {

namespace fs = std::filesystem;

// Members are initialised in declaration order, deps before clock, so the clock is taken from the
// filled member and not from the moved-from `d`.
Updater::Shared::Shared(UpdaterDeps d) : deps(std::move(d)), clock(deps.clock ? deps.clock : &real_clock()) {
  if (!deps.get) {
    // Only a pointer to the flag is captured: a shared_ptr to this object, kept in its own member,
    // would be a cycle that is never freed.
    const std::atomic<bool>* stop = &stopping;
    // The Shared outlives every call of its runner: the runner is a member.
    deps.get = [stop](const std::vector<std::string>& args, std::size_t limit) {
      return run_captured(std::string(kCurlPath), args, limit, std::chrono::seconds(30), stop);
    };
  }
}

std::uint64_t Updater::Shared::now_ms() const {
  if (deps.wall_ms) return deps.wall_ms();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

UpdateStatus Updater::Shared::snapshot() const {
  std::lock_guard lk(mu);
  UpdateStatus st;
  st.info = state.info;
  st.latest = state.latest;
  st.current = deps.current;
  st.path = state.path;
  st.checking = state.checking;
  st.downloading = state.downloading;
  st.progress = state.progress;
  st.error = state.error;
  st.checkedAt = state.checkedAt;
  st.devBuild = deps.dev_build;
  return st;
}

std::optional<fs::path> Updater::Shared::update_json_path() const {
  if (deps.config.empty()) return std::nullopt;
  return deps.config / "update.json";
}

void Updater::Shared::ensure_loaded() {
  // The exchange lets one caller through even when two race; the others return at once, without
  // waiting for the read to finish.
  if (loaded.exchange(true)) return;
  Persisted p;
  if (auto file = update_json_path()) {
    FileRead r = read_file(*file, 1 << 20);
    if (r.status == ReadStatus::Ok) {
      // Strict: a byte-order mark or trailing bytes make the file unreadable.
      if (auto read = read_json_text<Persisted>(r.bytes); read.ok()) p = std::move(read).value();
    }
  }
  // After an update to 1.3 the saved offer of 1.3 is no longer newer than the running version, so
  // it is dropped, and the test below then drops its installer's path too.
  if (!p.info || !is_newer_release(p.info->version, deps.current)) p.info.reset();
  std::error_code ec;
  if (!p.info || p.path.empty() || !fs::exists(p.path, ec)) p.path.clear();
  std::lock_guard lk(mu);
  state.info = std::move(p.info);
  state.latest = std::move(p.latest);
  state.path = std::move(p.path);
  state.checkedAt = p.checkedAt;
}

void Updater::Shared::push(bool forced) {
  {
    std::lock_guard lk(push_mu);
    auto now = clock->now();
    // The first push is never held back.
    if (!last_push) last_push = now - std::chrono::seconds(1);
    // A dropped push leaves last_push alone, so the interval counts from the last one let through:
    // unforced pushes at 0, 100 and 200 ms send the first and the third.
    if (!forced && now - *last_push < kPushThrottle) return;
    last_push = now;
  }
  // snapshot() locks mu, so a caller must not hold it here. The status sent is the one at this
  // moment, not at the start of the call.
  if (deps.push) deps.push(write_compact(snapshot()));
}

void Updater::Shared::save() {
  Persisted p;
  {
    std::lock_guard lk(mu);
    p.info = state.info;
    p.latest = state.latest;
    p.path = state.path;
    p.checkedAt = state.checkedAt;
  }
  auto file = update_json_path();
  if (!file) return;
  std::error_code ec;
  // The error is ignored because a folder that could not be made shows up as a failed write, which
  // is logged.
  fs::create_directories(file->parent_path(), ec);
  if (auto failed = write_file_atomic_os(*file, write_pretty(p)))
    log_raw("[upd] could not write update.json: " + std::error_code(failed->code, std::generic_category()).message());
}

Result<Answer> Updater::Shared::fetch_update_info() {
  // The deps callbacks here run with the check on the blocking pool, so they must be callable off
  // the main thread.
  std::string base = update_server(deps.server_url ? deps.server_url() : std::string(), deps.product_site);
  bool english = deps.english ? deps.english() : effective_english();
  auto body = curl::curl_get(update_request_url(base, deps.current, english), deps.get);
  if (!body.ok()) return err(body.error());
  return read_update_answer(*body, deps.current);
}

void Updater::Shared::start_check() {
  {
    std::lock_guard lk(mu);
    // Test and set share one lock, so two calls cannot both queue a check.
    if (state.checking) return;
    state.checking = true;
    state.error.clear();
  }
  // Sent before the job is queued, so the pages hear of the running check ahead of its result.
  push(true);
  auto self = shared_from_this();
  bool queued = deps.runtime && deps.runtime->spawn_blocking([self] { self->run_check(); });
  // With no runtime, or a refused job, nobody else would clear the flag, and each later check
  // would return at the test above.
  if (!queued) {
    std::lock_guard lk(mu);
    state.checking = false;
  }
}

void Updater::Shared::run_check() {
  auto got = fetch_update_info();
  {
    std::lock_guard lk(mu);
    state.checking = false;
    // A failure leaves the offer, the path and checkedAt alone, so an installer found earlier
    // stays usable and the time remains that of the last good answer.
    if (!got.ok()) {
      log_raw("[upd] check failed: " + got.error());
      state.error = got.error();
    } else {
      const auto& offer = got->offer;
      // Same means no offer both times, or the same version both times. With 1.3 downloaded,
      // another offer of 1.3 keeps the path; an offer of 1.4, or none, clears it, since the file
      // belongs to 1.3.
      bool same = offer.has_value() == state.info.has_value() && (!offer || offer->version == state.info->version);
      if (!same) state.path.clear();
      state.info = offer;
      state.latest = got->latest;
      state.checkedAt = now_ms();
      state.error.clear();
    }
  }
  // Both calls lock mu themselves, so they have to wait until the block above has released it.
  save();
  push(true);
}

Updater::Updater(UpdaterDeps deps) : s_(std::make_shared<Shared>(std::move(deps))) {}

Updater::~Updater() { stop(); }

AboutInfo Updater::about_info() const {
  AboutInfo a;
  a.name = s_->deps.product_name;
  a.version = s_->deps.current;
  a.devBuild = s_->deps.dev_build;
  a.site = s_->deps.product_site;
  a.exe = s_->deps.exe;
  return a;
}

UpdateStatus Updater::get_update() {
  s_->ensure_loaded();
  return s_->snapshot();
}

UpdateStatus Updater::snapshot() const { return s_->snapshot(); }
void Updater::ensure_loaded() { s_->ensure_loaded(); }
void Updater::start_update_check() { s_->start_check(); }

void Updater::spawn_startup_update_check() {
  if (!s_->deps.runtime) return;
  // A weak pointer, so the waiting timer does not keep Shared alive; if it fires after stop() or
  // once Shared is gone, no check starts.
  std::weak_ptr<Shared> weak = s_;
  (void)s_->deps.runtime->after(s_->deps.startup_delay, [weak] {
    if (auto self = weak.lock(); self && !self->stopping.load()) self->start_check();
  });
}

void Updater::start_installer_download() { s_->start_download(); }
Status Updater::launch_installer() { return s_->launch(); }
void Updater::push_update_status(bool forced) { s_->push(forced); }
void Updater::save_update_json() { s_->save(); }

void Updater::stop() {
  {
    // The flag is atomic, yet set under the lock: a waiter that has just tested it and is about to
    // sleep could otherwise miss the notify.
    std::lock_guard lk(s_->stop_mu);
    s_->stopping.store(true);
  }
  s_->stop_cv.notify_all();
}

std::string running_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool dev_build() { return TAVIX_DEV_BUILD; }

}  // namespace tavix::updater

/*
 * Builds each site view as a hidden window of the fake shell and keeps its spec by label, so a
 * test can call the spec's handlers as the page would. create() has to come first, since without a
 * spec the methods that play page events do nothing. Downloads are played through a separate
 * object that holds values and handlers. Handlers are called after the lock is released, so they
 * may call back into the fakes.
 */
#include "platform/fake_site_views.h"

namespace tavix::platform {

Status FakeSiteViews::create(const SiteViewSpec& spec) {
  {
    std::lock_guard lk(mu_);
    // The failure is used up by this one call and returned before the shell is asked, so no window
    // and no "create" line come from it.
    if (fail_) {
      std::string text = std::move(*fail_);
      fail_.reset();
      return err(std::move(text));
    }
  }
  WindowOptions o;
  o.label = spec.label;
  o.page = spec.url;
  o.title = spec.title;
  o.visible = false;
  // The spec is stored only once the shell has made the window. A label already in use fails here
  // and leaves the earlier spec in place.
  if (auto st = shell_.create_window(o); !st) return st;
  std::lock_guard lk(mu_);
  specs_[spec.label] = spec;
  return {};
}

Status FakeSiteViews::navigate(std::string_view label, std::string_view url) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  shell_.record("navigate " + std::string(label) + " " + std::string(url));
  return {};
}

Status FakeSiteViews::destroy(std::string_view label) {
  if (!shell_.has_window(label)) return err("window not found: " + std::string(label));
  // Recorded before closing, so the call list shows "destroy" followed by the shell's own "close"
  // for the same label.
  shell_.record("destroy " + std::string(label));
  (void)shell_.close(label);
  std::lock_guard lk(mu_);
  if (auto it = specs_.find(label); it != specs_.end()) specs_.erase(it);
  return {};
}

void FakeSiteViews::on_strip_press(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  strip_press_ = std::move(fn);
}

void FakeSiteViews::on_download_destination(PlaceDownload fn) {
  std::lock_guard lk(mu_);
  place_ = std::move(fn);
}

Result<std::string> FakeSiteViews::decide_destination(const std::string& folder, const std::string& suggested,
                                                      const std::vector<std::string>& beside) {
  // The slot is shared with the answer function because a placement may keep that function and
  // call it after this method has returned; it then writes to memory that is still alive.
  auto out = std::make_shared<std::optional<Result<std::string>>>();
  DownloadRequest req;
  req.folder = folder;
  req.suggested = suggested;
  req.beside = beside;
  req.user_gesture = true;  // as after a click
  if (!request_destination(req, [out](Result<std::string> r) { *out = std::move(r); }))
    return err("no download placement");
  // An empty slot means that the placement took the request but did not answer during the call. A
  // failure it answered with is passed on as the result below.
  if (!*out) return err("no answer yet");
  return std::move(**out);
}

bool FakeSiteViews::request_destination(const DownloadRequest& req, Answer answer) {
  PlaceDownload fn;
  {
    std::lock_guard lk(mu_);
    // Working on a copy lets the placement install another one while it runs.
    fn = place_;
  }
  if (!fn) return false;
  fn(req, std::move(answer));
  return true;
}

void FakeSiteViews::new_window(std::string_view label, std::string url) {
  // spec() returns a copy, so the handler stays alive even if it destroys its own view, which
  // erases the stored spec.
  auto s = spec(label);
  if (s && s->on_new_window) s->on_new_window(std::move(url));
}

void FakeSiteViews::committed(std::string_view label, std::string url) {
  auto s = spec(label);
  if (s && s->on_committed) s->on_committed(std::move(url));
}

void FakeSiteViews::download(std::string_view label, SiteDownloadPhase phase, std::string url,
                             std::shared_ptr<SiteDownload> op) {
  auto s = spec(label);
  if (s && s->on_download) s->on_download(phase, std::move(url), std::move(op));
}

void FakeSiteViews::press_strip() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    fn = strip_press_;
  }
  if (fn) fn();
}

std::optional<SiteViewSpec> FakeSiteViews::spec(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = specs_.find(label);
  if (it == specs_.end()) return std::nullopt;
  return it->second;
}

std::string FakeSiteDownload::url() const {
  std::lock_guard lk(mu_);
  return url_;
}
std::uint64_t FakeSiteDownload::received() const {
  std::lock_guard lk(mu_);
  return received_;
}
std::uint64_t FakeSiteDownload::total() const {
  std::lock_guard lk(mu_);
  return total_;
}
std::string FakeSiteDownload::result_path() const {
  std::lock_guard lk(mu_);
  return path_;
}
std::optional<int> FakeSiteDownload::state() const {
  std::lock_guard lk(mu_);
  return state_;
}
int FakeSiteDownload::interrupt_reason() const {
  std::lock_guard lk(mu_);
  return reason_;
}
Status FakeSiteDownload::cancel() {
  std::lock_guard lk(mu_);
  // Attempts are counted before the failure check, so cancels() includes failed ones. The failure
  // text stays for later calls, and a successful cancel leaves the state as it was; a test reports
  // the end with end().
  ++cancels_;
  if (cancel_error_) return err(*cancel_error_);
  return {};
}
void FakeSiteDownload::on_progress(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  progress_ = std::move(fn);
}
void FakeSiteDownload::on_state(std::function<void()> fn) {
  std::lock_guard lk(mu_);
  state_fn_ = std::move(fn);
}
// Changes the numbers without telling anyone, unlike progress(), so a test can set up what a later
// read finds.
void FakeSiteDownload::set(std::uint64_t received, std::uint64_t total) {
  std::lock_guard lk(mu_);
  received_ = received;
  total_ = total;
}
void FakeSiteDownload::set_path(std::string path) {
  std::lock_guard lk(mu_);
  path_ = std::move(path);
}
void FakeSiteDownload::set_state(std::optional<int> state, int reason) {
  std::lock_guard lk(mu_);
  state_ = state;
  reason_ = reason;
}
void FakeSiteDownload::progress(std::uint64_t received, std::uint64_t total) {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    received_ = received;
    total_ = total;
    // The new values are stored before the handler is copied out and run, so a handler that reads
    // received() or total() sees them and does not block on this lock.
    fn = progress_;
  }
  if (fn) fn();
}
void FakeSiteDownload::end(int state, int reason) {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    // State and reason change under one lock before the handler runs, so it finds both already
    // set.
    state_ = state;
    reason_ = reason;
    fn = state_fn_;
  }
  if (fn) fn();
}
int FakeSiteDownload::cancels() const {
  std::lock_guard lk(mu_);
  return cancels_;
}
void FakeSiteDownload::fail_cancel(std::string text) {
  std::lock_guard lk(mu_);
  cancel_error_ = std::move(text);
}

void FakeSiteViews::fail_next_create(std::string text) {
  std::lock_guard lk(mu_);
  // Setting a second text before the next create() replaces the first; failures do not queue up.
  fail_ = std::move(text);
}

}  // namespace tavix::platform

/*
 * Keeps the windows in a map by label, carries out each request on that record at once and adds a
 * line to a call list, so a test can check what was asked and in which order. The window
 * operations of the Shell interface assert the main thread before they take the lock, while
 * emitting, posting and reading the recordings do not. Posted tasks wait in a queue until
 * run_posted() runs them on its caller's thread.
 */
#include "platform/fake_shell.h"

#include "core/main_thread.h"

namespace tavix::platform {

Status FakeShell::missing(std::string_view label) const {
  return err("window not found: " + std::string(label));
}

// The caller must already hold mu_, which cannot be locked twice by one thread; record() is the
// variant that locks for itself.
void FakeShell::note(std::string_view what, std::string_view label) {
  std::string s(what);
  s += ' ';
  s += label;
  calls_.push_back(std::move(s));
}

Status FakeShell::create_window(const WindowOptions& opts) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  // The injected failure is looked up before the duplicate check and returns before anything is
  // recorded. The entry is not used up, so later creates of this label fail too.
  if (auto it = fail_create_.find(opts.label); it != fail_create_.end()) return err(it->second);
  if (windows_.count(opts.label)) return err("a window with label `" + opts.label + "` already exists");
  Window w;
  w.opts = opts;
  w.visible = opts.visible;
  // A missing x or y counts as 0, so a window of 300 by 200 without a position gets the rect 0, 0,
  // 300, 200.
  w.rect = Rect{opts.x.value_or(0), opts.y.value_or(0), opts.width, opts.height};
  windows_.emplace(opts.label, std::move(w));
  // Closing a window does not take its label out of this list, so a label that is closed and
  // created again appears twice.
  created_.push_back(opts.label);
  note("create", opts.label);
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  return windows_.find(label) != windows_.end();
}

std::vector<std::string> FakeShell::window_labels() const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  // The labels come out in the map's sorted order, not in the order of creation; created() gives
  // that one.
  for (const auto& [k, v] : windows_) out.push_back(k);
  return out;
}

// Makes one method per simple window operation. The body runs under the lock with w as the window
// found, and the method's own name becomes the first word of the call line, so show on "dock"
// records "show dock". An unknown label returns the error with no line recorded.
#define TAVIX_FAKE_WINDOW_OP(name, body)                  \
  Status FakeShell::name(std::string_view label) {        \
    TAVIX_ASSERT_MAIN_THREAD();                           \
    std::lock_guard lk(mu_);                              \
    auto it = windows_.find(label);                       \
    if (it == windows_.end()) return missing(label);      \
    Window& w = it->second;                               \
    (void)w;                                              \
    body;                                                 \
    note(#name, label);                                   \
    return {};                                            \
  }

TAVIX_FAKE_WINDOW_OP(show, w.visible = true)
TAVIX_FAKE_WINDOW_OP(hide, w.visible = false)
TAVIX_FAKE_WINDOW_OP(focus, w.focused = true)
TAVIX_FAKE_WINDOW_OP(minimize, w.minimized = true)
TAVIX_FAKE_WINDOW_OP(unminimize, w.minimized = false)
#undef TAVIX_FAKE_WINDOW_OP

Status FakeShell::close(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  // Only the window's record goes; its scripts in evals_ and its label in created_ stay readable.
  // The label is then free for create_window() again.
  windows_.erase(it);
  note("close", label);
  return {};
}

void FakeShell::set_scale(std::string_view label, double scale) {
  std::lock_guard lk(mu_);
  // An unknown label is ignored, so the scale has to be set after the window is created; a new
  // window starts at 1.0.
  if (auto it = windows_.find(label); it != windows_.end()) it->second.scale = scale;
}

Status FakeShell::set_position(std::string_view label, int x, int y) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.rect.x = x;
  it->second.rect.y = y;
  note("move", label);
  return {};
}

Status FakeShell::set_size(std::string_view label, int width, int height) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.rect.width = width;
  it->second.rect.height = height;
  note("resize", label);
  return {};
}

std::optional<Rect> FakeShell::outer_rect(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.rect;
}

bool FakeShell::is_visible(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.visible;
}

bool FakeShell::is_minimized(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.minimized;
}

double FakeShell::scale_factor(std::string_view label) const {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  // An unknown label gets the neutral factor 1.0 because this method has no way to report an
  // error.
  return it == windows_.end() ? 1.0 : it->second.scale;
}

Status FakeShell::set_title(std::string_view label, std::string title) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return missing(label);
  it->second.opts.title = std::move(title);
  note("title", label);
  return {};
}

Status FakeShell::set_paste_hook(std::string_view label, PasteHook hook) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  // An empty hook removes the one set before. The window need not exist yet, since hooks are kept
  // in a map of their own.
  if (hook)
    paste_hooks_.insert_or_assign(std::string(label), std::move(hook));
  else if (auto it = paste_hooks_.find(label); it != paste_hooks_.end())
    paste_hooks_.erase(it);
  return {};
}

Status FakeShell::paste_in_page(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  if (windows_.find(label) == windows_.end()) return missing(label);
  note("page-paste", label);
  return {};
}

bool FakeShell::user_paste(std::string_view label) {
  TAVIX_ASSERT_MAIN_THREAD();
  PasteHook hook;
  {
    std::lock_guard lk(mu_);
    if (windows_.find(label) == windows_.end()) return false;
    // The hook is copied, so it may replace or remove itself through set_paste_hook() while it
    // runs.
    if (auto it = paste_hooks_.find(label); it != paste_hooks_.end()) hook = it->second;
  }
  // Outside the lock: the hook calls back into the shell.
  if (hook)
    hook(label);
  else
    (void)paste_in_page(label);
  return true;
}

Status FakeShell::eval(std::string_view label, std::string script) {
  TAVIX_ASSERT_MAIN_THREAD();
  std::lock_guard lk(mu_);
  // The injected failure comes before the window check, so it is returned even for a label without
  // a window, and the script is not kept.
  if (auto it = fail_eval_.find(label); it != fail_eval_.end()) return err(it->second);
  if (windows_.find(label) == windows_.end()) return missing(label);
  evals_[std::string(label)].push_back(std::move(script));
  note("eval", label);
  return {};
}

void FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lk(mu_);
  emits_.emplace_back(std::string(event), std::move(payload_json));
}

bool FakeShell::post_to_main(std::function<void()> fn) {
  std::unique_lock lk(mu_);
  // After end_loop() the task is dropped and false tells the caller so. Tasks queued earlier stay
  // and can still be run by run_posted().
  if (loop_ended_) {
    lk.unlock();
    return false;
  }
  posted_.push_back(std::move(fn));
  return true;
}

void FakeShell::request_exit(int code) {
  std::lock_guard lk(mu_);
  // The code is only noted; nothing stops, and several requests are kept in order.
  exits_.push_back(code);
}

std::vector<std::string> FakeShell::created() const {
  std::lock_guard lk(mu_);
  return created_;
}

std::optional<FakeShell::Window> FakeShell::window(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeShell::evals(std::string_view label) const {
  std::lock_guard lk(mu_);
  auto it = evals_.find(label);
  // Both an unknown label and a window that ran no script give an empty list.
  return it == evals_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::pair<std::string, std::string>> FakeShell::emits() const {
  std::lock_guard lk(mu_);
  return emits_;
}

std::vector<int> FakeShell::exit_requests() const {
  std::lock_guard lk(mu_);
  return exits_;
}

void FakeShell::record(std::string line) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

size_t FakeShell::posted_count() const {
  std::lock_guard lk(mu_);
  return posted_.size();
}

// Takes one task at a time from the front until the queue is empty. If a task posts a second one,
// both run in this call and the result is 2. A task that posts itself again without end keeps this
// from returning.
size_t FakeShell::run_posted() {
  size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      if (posted_.empty()) return n;
      // The task leaves the queue before it runs and the lock is released by then, because tasks
      // may post more or call window operations that take the same lock.
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++n;
  }
}

void FakeShell::fail_create(std::string label, std::string text) {
  std::lock_guard lk(mu_);
  // A second text for the same label replaces the first.
  fail_create_[std::move(label)] = std::move(text);
}

void FakeShell::fail_eval(std::string label, std::string text) {
  std::lock_guard lk(mu_);
  fail_eval_[std::move(label)] = std::move(text);
}

void FakeShell::end_loop() {
  std::lock_guard lk(mu_);
  loop_ended_ = true;
}

}  // namespace tavix::platform

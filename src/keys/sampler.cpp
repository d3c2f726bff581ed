/*
 * Tells whether the focused element of any program is an editable text field, and reads selected
 * text. One thread owns the accessibility session and the focus cache. Each round it applies the
 * tree's announcements, samples the focus if the query flag is up, then serves at most one queued
 * request through its promise. The queue, the state flags and the raised query share one mutex and
 * condition variable, so a single wait covers them all.
 */
#include "keys/sampler.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log.h"

namespace tavix::keys {

using platform::A11yRole;

// A missing role or state set counts as no. Password fields do pass, since only the kind of
// element is judged here and no text is read.
bool is_text_field(platform::A11yElement& e) {
  auto facts = e.facts();
  if (!facts.role) return false;
  switch (*facts.role) {
    case A11yRole::Entry:
    case A11yRole::Text:
    case A11yRole::PasswordText:
    case A11yRole::SpinButton:
    case A11yRole::ComboBox: break;
    default: return false;
  }
  const auto& st = facts.states;
  return st && st->enabled && st->sensitive && st->editable;
}

std::optional<std::string> selected_text(platform::A11yElement& e, int max_chars) {
  auto facts = e.facts();
  if (facts.role == A11yRole::PasswordText) return std::nullopt;  // never read
  if (!facts.selections) return std::nullopt;
  // The count comes from another program, so it is bounded both ways: -1 becomes 0, and 40 becomes
  // 8.
  int n = std::clamp(*facts.selections, 0, kMaxRanges);
  std::string out;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    auto t = e.selection_text(i, max_chars);
    // A range that fails or is empty adds no separator either: "ab", "", "cd" gives "ab cd".
    if (!t || t->empty()) continue;
    if (any) out += ' ';
    out += *t;
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

void FocusCache::refresh(platform::A11ySession& s) {
  using Kind = platform::A11yEvent::Kind;
  // False as well when no list is remembered, so ActiveOn moves nothing until a list has been
  // fetched.
  auto known = [&](const platform::A11yId& id) {
    return windows_ && std::find(windows_->begin(), windows_->end(), id) != windows_->end();
  };
  // The remembered element belongs to the remembered window, so another window drops it; the same
  // window announced again keeps it.
  auto activate = [&](const platform::A11yId& id) {
    if (window_ != id) element_.reset();
    window_ = id;
  };
  // Ignores other windows: if B's activation arrives before A's deactivation, the late event for A
  // leaves B in place.
  auto deactivate = [&](const platform::A11yId& id) {
    if (window_ != id) return;
    window_.reset();
    element_.reset();
  };
  for (const platform::A11yEvent& ev : s.take_events()) {
    switch (ev.kind) {
      case Kind::WindowActivated:
        if (windows_ && !known(ev.id)) windows_.reset();  // a window the list missed
        activate(ev.id);
        break;
      case Kind::ActiveOn:
        // Parts of a window (a menu item, a cell) take the active state too:
        // only a known window moves the answer.
        if (known(ev.id)) activate(ev.id);
        break;
      case Kind::WindowDeactivated:
      case Kind::ActiveOff: deactivate(ev.id); break;
      case Kind::FocusOn:
        // The new element is not adopted, only the old one dropped; focused() then asks the active
        // window itself.
        if (element_ != ev.id) element_.reset();
        break;
      case Kind::FocusOff:
        if (element_ == ev.id) element_.reset();
        break;
      case Kind::WindowsChanged: windows_.reset(); break;
    }
  }
}

std::unique_ptr<platform::A11yElement> FocusCache::first_focused(platform::A11ySession& s,
                                                                 const std::vector<platform::A11yId>& windows) {
  auto active = s.active(windows);
  // The states are matched to the windows by index, and the second bound covers an answer shorter
  // than the list. An active window without a focused element does not end the search. The members
  // are set only on success, and windows_ is left alone because the argument may refer to it.
  for (size_t i = 0; i < windows.size() && i < active.size(); ++i) {
    if (!active[i]) continue;
    if (auto e = s.focused_in(windows[i])) {
      window_ = windows[i];
      element_ = e->id();
      return e;
    }
  }
  return nullptr;
}

std::unique_ptr<platform::A11yElement> FocusCache::focused(platform::A11ySession& s,
                                                           const std::vector<platform::A11yId>* listed) {
  refresh(s);
  // Goes from the cheapest question to the dearest, and each failed step forgets only what it
  // disproved: first the element, then the window.
  if (window_ && element_) {
    if (auto e = s.still_focused(*element_, *window_)) return e;
    element_.reset();
  }
  if (window_) {
    if (auto e = s.focused_in(*window_)) {
      element_ = e->id();
      return e;
    }
    window_.reset();
  }
  // This list was fetched for the same question, so a miss is final and no second list is asked
  // for. It is copied, as the caller's vector is a local one.
  if (listed) {
    windows_ = *listed;
    return first_focused(s, *windows_);
  }
  if (windows_) {
    if (auto e = first_focused(s, *windows_)) return e;
  }
  // None of the known windows is active: a new one may be, whose
  // announcement has not come (or never will).
  windows_ = s.windows();
  return first_focused(s, *windows_);
}

bool sample_focus(platform::A11ySession& s, FocusCache& cache) {
  auto f = cache.focused(s);
  return f && is_text_field(*f);
}

std::optional<std::string> answer_selection(platform::A11ySession& s, FocusCache& cache, std::int32_t kind,
                                            std::int32_t x, std::int32_t y, std::int32_t max_chars) {
  std::optional<std::vector<platform::A11yId>> listed;
  if (kind == 1) {
    listed = s.windows();
    auto e = s.at_point(*listed, x, y);
    // Tries the element and five parents, six in all; the inner check saves fetching a sixth
    // parent that would not be read.
    for (int i = 0; e && i <= kMaxClimb; ++i) {
      if (auto t = selected_text(*e, max_chars)) return t;
      if (i < kMaxClimb) e = e->parent();
    }
  }
  auto f = cache.focused(s, listed ? &*listed : nullptr);
  if (!f) return std::nullopt;
  return selected_text(*f, max_chars);
}

// The mutex and condition variable are references into flags, so flags must outlive the sampler.
TextFieldSampler::TextFieldSampler(platform::Accessibility* a11y, TextFieldFlags& flags) : a11y_(a11y), flags_(flags) {}

TextFieldSampler::~TextFieldSampler() { stop(); }

void TextFieldSampler::close() {
  {
    // Set under the lock so that the thread cannot miss it between checking its condition and
    // going to sleep.
    std::lock_guard lk(mu_);
    closing_ = true;
  }
  cv_.notify_all();
}

void TextFieldSampler::stop() {
  // Closed first: a query after the stop is refused even when no thread ran.
  close();
  (void)thread_.stop_and_join(platform::LoopThread::kDestroyWait);
}

void TextFieldSampler::start() {
  std::lock_guard lk(mu_);
  if (started_) return;
  // Set before the outcome is known, so a failed start is not retried; ended_ below then makes
  // queries return none.
  started_ = true;
  Status s = thread_.start("dock-uia", [this](const platform::StopToken& stop) {
    // The loop waits on closing_, not on the stop token, so a stop has to be turned into close()
    // to wake it.
    stop.set_quit_action([this] { close(); });
    thread_main();
  });
  if (!s.ok()) {
    log_line("uia", "采样线程没起来：别的程序里的输入框不会被识别");
    ended_ = true;
  }
}

std::optional<SelectionReply> TextFieldSampler::query(std::int32_t kind, std::int32_t x, std::int32_t y,
                                                      std::int32_t max_chars) {
  std::lock_guard lk(mu_);
  // Checked under the lock that also covers the final clearing of the queue, so no request can
  // slip in afterwards and wait for ever.
  if (!started_ || ended_ || closing_) return std::nullopt;
  Request r{kind, x, y, max_chars, {}};
  SelectionReply f = r.reply.get_future();
  queue_.push_back(std::move(r));
  cv_.notify_one();
  return f;
}

std::optional<FileManagerReply> TextFieldSampler::query_file_manager(std::uint32_t pid, std::string title,
                                                                    std::int32_t x, std::int32_t y) {
  std::lock_guard lk(mu_);
  if (!started_ || ended_ || closing_) return std::nullopt;
  // The values follow the order of Request's fields; the 0 is max_chars, which this kind does not
  // use.
  Request r{kFileManagerKind, x, y, 0, {}, pid, std::move(title), {}};
  FileManagerReply f{r.reply.get_future(), r.rows.get_future()};
  queue_.push_back(std::move(r));
  cv_.notify_one();
  return f;
}

void TextFieldSampler::thread_main() {
  auto end = [this] {
    std::lock_guard lk(mu_);
    ended_ = true;
    queue_.clear();  // their askers get a broken promise at once
  };
  // A null port takes the same path as a failed open: log, mark ended, release the askers.
  auto session = a11y_ ? a11y_->open() : Result<std::unique_ptr<platform::A11ySession>>(err("no accessibility"));
  if (!session.ok()) {
    log_line("uia", "CUIAutomation 创建失败（" + session.error() + "）：别的程序里的输入框不会被识别");
    end();
    return;
  }
  platform::A11ySession& s = **session;
  FocusCache cache;
  for (;;) {
    cache.refresh(s);  // every round, so announcements never pile up unread
    if (flags_.query.load()) {
      bool r = sample_focus(s, cache);
      // Sampling takes time, so the flag is read again: an answer to a question withdrawn
      // meanwhile is not stored.
      if (flags_.query.load()) flags_.result.store(r);
    }
    std::optional<Request> req;
    {
      std::unique_lock lk(mu_);
      // While nobody asks, a raised query rings the bell; the timeout is only
      // a safety net for a query raised without it.
      bool asked = flags_.query.load();
      // While the query is up, 120 ms is the sampling period. The condition below then leaves the
      // flag out, or it would be true at once and the loop would spin.
      auto wait = asked ? std::chrono::milliseconds(120) : kIdleLook;
      cv_.wait_for(lk, wait, [&] { return closing_ || !queue_.empty() || (!asked && flags_.query.load()); });
      if (closing_) {
        ended_ = true;
        queue_.clear();
        return;
      }
      if (queue_.empty()) continue;
      // Moved out so the lock is free during the slow accessibility calls. Taking one per round
      // lets the focus be sampled between requests.
      req.emplace(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (req->kind == kFileManagerKind) {
      // The location first, so its asker can go on while the rows are read.
      auto frame = s.frame_of(req->pid, req->title, req->x, req->y);
      // Without a frame both promises still get an empty answer, so neither future is left
      // waiting.
      req->reply.set_value(frame ? s.location_text(*frame) : std::nullopt);
      req->rows.set_value(frame ? s.selected_row_names(*frame, req->x, req->y) : std::nullopt);
      continue;
    }
    req->reply.set_value(answer_selection(s, cache, req->kind, req->x, req->y, req->max_chars));
  }
}

}  // namespace tavix::keys

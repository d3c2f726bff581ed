// A headless Shell for tests: records what the program asks of the windows
// and lets a test run the main-thread queue when it chooses.
//
// Threads: every method is safe from any thread (one lock). Posted tasks run
// only inside run_posted(), on the caller's thread, outside the lock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tavix::platform {

class FakeShell : public Shell {
 public:
  struct Window {
    WindowOptions opts;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    Rect rect;
    double scale = 1.0;
  };

  // Shell
  Status create_window(const WindowOptions& opts) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status minimize(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status close(std::string_view label) override;
  Status set_position(std::string_view label, int x, int y) override;
  Status set_size(std::string_view label, int width, int height) override;
  std::optional<Rect> outer_rect(std::string_view label) const override;
  bool is_visible(std::string_view label) const override;
  bool is_minimized(std::string_view label) const override;
  double scale_factor(std::string_view label) const override;
  Status set_title(std::string_view label, std::string title) override;
  Status set_paste_hook(std::string_view label, PasteHook hook) override;
  // Records "page-paste <label>" (the engine's paste the page would see).
  Status paste_in_page(std::string_view label) override;
  Status eval(std::string_view label, std::string script) override;
  void emit(std::string_view event, std::string payload_json) override;
  bool post_to_main(std::function<void()> fn) override;
  void request_exit(int code) override;

  // What the GTK shell does on the user's Ctrl+V or context-menu Paste in
  // the window (call it as the main thread): the window's paste hook when it
  // has one, else the engine's own paste. False when no such window exists.
  bool user_paste(std::string_view label);

  // Recordings.
  std::vector<std::string> created() const;                 // labels in creation order
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> evals(std::string_view label) const;
  std::vector<std::pair<std::string, std::string>> emits() const;
  std::vector<int> exit_requests() const;
  std::vector<std::string> calls() const;                   // "show dock", "hide search", "eval search", …
  // Adds a line to calls() (fakes of other ports record beside the shell).
  void record(std::string line);
  size_t posted_count() const;

  // Runs the queued main-thread tasks (also those they post) until none is
  // left; returns how many ran.
  size_t run_posted();

  // Failure injection: the next operations on this label fail with text.
  void fail_create(std::string label, std::string text);
  void fail_eval(std::string label, std::string text);
  // The window's scale factor from now on.
  void set_scale(std::string_view label, double scale);

  // After this, post_to_main refuses (as when the loop has ended).
  void end_loop();

 private:
  Status missing(std::string_view label) const;
  void note(std::string_view what, std::string_view label);

  mutable std::mutex mu_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> created_;
  std::map<std::string, std::vector<std::string>, std::less<>> evals_;
  std::vector<std::pair<std::string, std::string>> emits_;
  std::vector<int> exits_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, PasteHook, std::less<>> paste_hooks_;
  std::map<std::string, std::string, std::less<>> fail_create_;
  std::map<std::string, std::string, std::less<>> fail_eval_;
  bool loop_ended_ = false;
};

}  // namespace tavix::platform

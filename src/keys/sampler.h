// The text-field sampler: one thread, "dock-uia", owns the connection to
// the accessibility tree. While the long press asks (the query flag is up)
// it samples about every 120 ms whether the focused element is an editable
// text field; and it answers requests for selected text, one at a time in
// the order they come, each on the asker's own reply channel.
//
// Threads: query() is safe from any thread and never waits; the asker waits
// on the future as long as it likes, and an answer nobody waits for any
// more is dropped. Every accessibility call runs on "dock-uia", a
// platform::LoopThread whose stop closes the request queue; it lives until
// stop() (the exit) or the destructor. start() and stop() belong to the
// main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "keys/long_press.h"
#include "platform/accessibility.h"
#include "platform/loop_thread.h"

namespace tavix::keys {

inline constexpr int kMaxRanges = 8;
inline constexpr int kMaxClimb = 5;  // parents tried above the element at a point
// How long the search panel waits for the selection of the program in front.
inline constexpr int kSelectionWait = 300;  // ms
// How often the sampler looks at the query flag while nobody has raised it.
inline constexpr std::chrono::milliseconds kIdleLook{1000};

using SelectionReply = std::future<std::optional<std::string>>;

// A file manager's answers, in the order they come: the text of its
// location entry, then the names of the selected rows of its list view.
struct FileManagerReply {
  std::future<std::optional<std::string>> location;
  std::future<std::optional<std::vector<std::string>>> selection;
};

// The element rules.
// An enabled, editable entry, text, spin button or combo box.
bool is_text_field(platform::A11yElement& e);
// The selected ranges joined with one space (empty ones skipped, at most
// eight ranges of max_chars each); none for a password field or no selection.
std::optional<std::string> selected_text(platform::A11yElement& e, int max_chars);

// The focused element is the first focused descendant of the active window.
// Finding it afresh means asking every program for its windows and every
// window for its state; so the answer is remembered (the active window, its
// focused element and the list of windows) and what the tree announces drops
// the parts it makes stale. Nothing remembered is believed without asking:
// the element must still say it is focused and its window that it is active
// (one exchange, which also reads the element's facts); failing that the
// window is asked for its focused descendant, then the known windows for
// their states, then every window afresh. An announcement that is late or
// lost costs a slower answer, never a wrong one. Used on the thread that
// owns the session.
class FocusCache {
 public:
  // Applies what the tree announced since the last call.
  void refresh(platform::A11ySession& s);
  // `listed`: every window as the same question has just asked them; the
  // search takes them instead of the remembered list and asks no list again.
  std::unique_ptr<platform::A11yElement> focused(platform::A11ySession& s,
                                                 const std::vector<platform::A11yId>* listed = nullptr);

 private:
  std::unique_ptr<platform::A11yElement> first_focused(platform::A11ySession& s,
                                                       const std::vector<platform::A11yId>& windows);

  std::optional<platform::A11yId> window_;   // the window last found active
  std::optional<platform::A11yId> element_;  // its focused element
  std::optional<std::vector<platform::A11yId>> windows_;  // every window, until a change is announced
};

// Whether the focused element is a text field.
bool sample_focus(platform::A11ySession& s, FocusCache& cache);
// kind 1: the selection at the point or up to five parents above it, else
// the focused element's; any other kind: the focused element's. Kind 1 asks
// for the windows once: the point's window and the focus are looked for in
// the same list.
std::optional<std::string> answer_selection(platform::A11ySession& s, FocusCache& cache, std::int32_t kind,
                                            std::int32_t x, std::int32_t y, std::int32_t max_chars);

inline constexpr std::int32_t kFileManagerKind = 2;

class TextFieldSampler {
 public:
  TextFieldSampler(platform::Accessibility* a11y, TextFieldFlags& flags);
  ~TextFieldSampler();
  TextFieldSampler(const TextFieldSampler&) = delete;
  TextFieldSampler& operator=(const TextFieldSampler&) = delete;

  // Starts "dock-uia" (once).
  void start();
  // Ends "dock-uia": requests still queued get a broken promise, later ones
  // none. Waits at most LoopThread::kDestroyWait.
  void stop();
  // None before start() or after the thread has ended; otherwise the reply.
  std::optional<SelectionReply> query(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t max_chars);
  // The file manager's window of process `pid` (its title, else the frame
  // at the point), asked on the sampler's thread. None as for query().
  std::optional<FileManagerReply> query_file_manager(std::uint32_t pid, std::string title, std::int32_t x,
                                                     std::int32_t y);

 private:
  struct Request {
    std::int32_t kind, x, y, max_chars;
    std::promise<std::optional<std::string>> reply;
    // The file manager's request (kind kFileManagerKind).
    std::uint32_t pid = 0;
    std::string title;
    std::promise<std::optional<std::vector<std::string>>> rows;
  };
  void thread_main();
  void close();

  platform::Accessibility* a11y_;
  TextFieldFlags& flags_;
  // The flags' bell: the requests and a raised query wake the same wait.
  std::mutex& mu_ = flags_.bell_mu;
  std::condition_variable& cv_ = flags_.bell;
  std::deque<Request> queue_;
  bool started_ = false;
  bool ended_ = false;   // the thread is gone: nobody takes requests
  bool closing_ = false;
  platform::LoopThread thread_;  // last: stopped before the rest goes
};

}  // namespace tavix::keys

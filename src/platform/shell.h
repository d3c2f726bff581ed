// The webview application shell, as the rest of the program sees it: windows
// hosting the program's pages, script evaluation and events into pages, the
// main-thread queue and the exit request. The GTK/WebKit implementation lives
// in platform/gtk; tests use platform/fake_shell.h.
//
// Threads: every method marked "main thread" must be called on the main
// (toolkit) thread; call post_to_main() from anywhere else. post_to_main(),
// emit() and request_exit() are safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tavix::platform {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// What a window is to the window manager.
enum class WindowRole { Normal, Dock, Utility, Popup };

struct WindowOptions {
  std::string label;             // unique; "dock", "search", "site-…", "note_…"
  std::string page;              // a page of the program ("index.html") or an outside URL for site windows
  std::string title;
  int width = 800;               // logical pixels (inner size)
  int height = 600;
  std::optional<int> x, y;       // logical pixels; unset: the window manager chooses
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool focus = true;
  // false: the window never takes the keyboard focus, not even when clicked
  // (a click leaves the focus and the selection with the program in front).
  bool accept_focus = true;
  // A close request (the window manager's close) is reported and the window
  // stays; its owner hides it.
  bool keep_on_close = false;
  // Files dragged in from outside (text/uri-list) come as a FilesDropped
  // event instead of reaching the page; drags inside the page are untouched.
  bool takes_file_drops = false;
  WindowRole role = WindowRole::Normal;
  // Told of the page's loads ("Started", "Finished"), on the main thread.
  std::function<void(std::string_view event)> on_page_load;
};

// Window-level events reported to the listener (main thread).
enum class WindowEventKind { Focused, Blurred, Moved, Resized, CloseRequested, Destroyed, ThemeChanged, FilesDropped };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  bool flag = false;  // Focused/Blurred: focus state; ThemeChanged: light theme
  std::vector<std::string> paths = {};  // FilesDropped: the local paths, in drop order
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Windows (main thread).
  virtual Status create_window(const WindowOptions& opts) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status minimize(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status close(std::string_view label) = 0;
  virtual Status set_position(std::string_view label, int x, int y) = 0;   // physical pixels
  virtual Status set_size(std::string_view label, int width, int height) = 0;  // logical pixels
  virtual std::optional<Rect> outer_rect(std::string_view label) const = 0;  // physical pixels
  virtual bool is_visible(std::string_view label) const = 0;
  virtual bool is_minimized(std::string_view label) const = 0;
  virtual double scale_factor(std::string_view label) const = 0;           // 1.0 when unknown

  // Gives a window the focus on behalf of the button press the user has just
  // made in one of the program's windows (the window was opened by it),
  // stamped with that press's time. Without such a press, or in a shell that
  // keeps none, it is focus() (main thread).
  virtual Status focus_for_press(std::string_view label) { return focus(label); }

  // Sets a window's title (main thread). A shell without titles refuses.
  virtual Status set_title(std::string_view label, std::string title) {
    (void)title;
    return err("no title for " + std::string(label));
  }

  // Pastes: a window given a paste hook has every paste the user asks for
  // in its page (Ctrl+V, Shift+Insert, the page's context-menu Paste) held
  // back from the web engine and handed to the hook instead, on the main
  // thread. The hook then either runs the engine's own paste with
  // paste_in_page(), or does nothing more: the paste was its own. Windows
  // without a hook paste as the engine does. A hook may be set before its
  // window exists; an empty hook removes it. A shell without the hook
  // refuses (main thread).
  using PasteHook = std::function<void(std::string_view label)>;
  virtual Status set_paste_hook(std::string_view label, PasteHook hook) {
    (void)hook;
    return err("no paste hook for " + std::string(label));
  }
  // The web engine's own paste in the window's page, at its selection
  // (main thread).
  virtual Status paste_in_page(std::string_view label) { return err("no paste for " + std::string(label)); }

  // Evaluates a script in a window's page; a missing window or a failed
  // evaluation is reported as an error and never throws (main thread).
  virtual Status eval(std::string_view label, std::string script) = 0;

  // Emits a named event with a JSON payload text to every page of the program.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Runs fn on the main thread, after the current event; false if the loop has ended.
  virtual bool post_to_main(std::function<void()> fn) = 0;

  // Asks the event loop to end with this exit code (the exit sequence then runs).
  virtual void request_exit(int code) = 0;
};

// A guarded call of a page hook: "window.__name && window.__name(args)".
inline std::string page_hook_call(std::string_view hook, std::string_view args_json = {}) {
  std::string s = "window.";
  s += hook;
  s += " && window.";
  s += hook;
  s += '(';
  s += args_json;
  s += ')';
  return s;
}

}  // namespace tavix::platform

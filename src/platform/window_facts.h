// What a point on the screen belongs to: the top-level client window there
// (the one carrying WM_STATE below the window manager's frame), the deepest
// window at the point, the window's class and the program that owns it.
//
// The X requests are a port (WindowTree) so that the rules of
// window_under_cursor run, and are tested, on a fake tree.
//
// Threads: a WindowTree belongs to the thread that made it (the pointer
// hook's lives on the hook thread and is handed to its button callback);
// window_under_cursor runs on the tree's thread. process_exe_name is safe
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavix::platform {

using XWindowId = std::uint32_t;  // 0: none

struct WindowKind {
  bool desktop = false;  // _NET_WM_WINDOW_TYPE_DESKTOP
  bool dock = false;     // _NET_WM_WINDOW_TYPE_DOCK
};

class WindowTree {
 public:
  virtual ~WindowTree() = default;
  virtual XWindowId root() = 0;
  // The child of `parent` that holds the root point (x, y), the one on top
  // when several do; 0 when the point is on `parent` itself.
  virtual XWindowId child_at(XWindowId parent, std::int32_t x, std::int32_t y) = 0;
  virtual bool has_wm_state(XWindowId w) = 0;
  virtual WindowKind kind(XWindowId w) = 0;
  // The class half of WM_CLASS; empty when unset.
  virtual std::string wm_class(XWindowId w) = 0;
  virtual std::optional<std::uint32_t> net_wm_pid(XWindowId w) = 0;
  // The process of the X client that made the window (X-Resource client
  // ids); none when the server cannot tell (a remote client).
  virtual std::optional<std::uint32_t> client_pid(XWindowId w) = 0;
  // _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
  virtual bool fullscreen(XWindowId w) {
    (void)w;
    return false;
  }
  // _NET_WM_STATE holds _NET_WM_STATE_ABOVE (as the window manager applied it).
  virtual bool kept_above(XWindowId w) {
    (void)w;
    return false;
  }
  // The pointer on the root window; none when it cannot be read.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> pointer() { return std::nullopt; }
  // _NET_WM_NAME (else WM_NAME); empty when unset.
  virtual std::string title(XWindowId w) {
    (void)w;
    return {};
  }
};

// The window under a point as the context and select menus use it.
struct WindowHit {
  std::string exe;         // process_exe_name of `pid`; empty when unreadable
  std::string class_name;  // WM_CLASS's class of `root`
  XWindowId root = 0;      // the top-level client window
  XWindowId hwnd = 0;      // the deepest window at the point
  std::uint32_t pid = 0;   // 0: unknown
};

// None for the root window, desktop-type windows and dock-type windows of
// other programs (this process's own dock-type windows are hits).
std::optional<WindowHit> window_under_cursor(WindowTree& tree, std::int32_t x, std::int32_t y,
                                             std::uint32_t self_pid);

// The last component of /proc/<pid>/exe, lower-cased with full Unicode case
// mapping; none for pid 0 or an unreadable link.
std::optional<std::string> process_exe_name(std::uint32_t pid);

// The same rule over an already read link target (tests; the procfs reader).
std::optional<std::string> exe_name_of_path(std::string_view path);

}  // namespace tavix::platform

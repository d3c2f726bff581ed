/*
 * Finds the client window at a screen point and names the program behind it. The search walks from
 * the root down through the tree it is given, picks the client on the way, filters out desktops
 * and foreign docks, then resolves the pid through procfs to a lower-cased file name.
 */
#include "platform/window_facts.h"

#include <unistd.h>

#include <string_view>

#include <unicode/ucasemap.h>

namespace tavix::platform {
namespace {

// A tree deeper than this is not a real one.
constexpr int kMaxDepth = 64;

std::string lower_full(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(s);
  // Lower-casing can lengthen UTF-8 text, hence the spare room; if the conversion still fails, the
  // name is returned unchanged.
  std::string out(s.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  ucasemap_close(map);
  if (U_FAILURE(status) || n < 0) return std::string(s);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> exe_name_of_path(std::string_view path) {
  // The kernel marks the image of a replaced or removed file so.
  constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/Foo (deleted)" gives "foo", so a program updated while running keeps its name.
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
    path.remove_suffix(kDeleted.size());
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) return std::nullopt;
  return lower_full(last);
}

std::optional<std::string> process_exe_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink cuts a long target without an error, so a full buffer may hold a partial path and is
  // refused.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
  return exe_name_of_path(std::string_view(buf, static_cast<size_t>(n)));
}

std::optional<WindowHit> window_under_cursor(WindowTree& tree, std::int32_t x, std::int32_t y,
                                             std::uint32_t self_pid) {
  const XWindowId root = tree.root();
  XWindowId deepest = root, top = 0, client = 0;
  XWindowId w = root;
  // For root, frame, client, button, top becomes the frame, client the first window with WM_STATE,
  // and deepest the button. The depth limit ends the walk even if the tree keeps answering.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    XWindowId c = tree.child_at(w, x, y);
    if (c == 0) break;
    if (top == 0) top = c;
    if (client == 0 && tree.has_wm_state(c)) client = c;
    deepest = w = c;
  }
  if (deepest == root || top == 0) return std::nullopt;
  // An unmanaged window (override-redirect, a popup) is its own top level.
  if (client == 0) client = top;
  WindowKind kind = tree.kind(client);
  if (kind.desktop) return std::nullopt;
  std::uint32_t pid = tree.net_wm_pid(client).value_or(0);
  if (pid == 0) pid = tree.client_pid(client).value_or(0);
  // A dock whose pid is unknown cannot be shown to be this process's own, so it counts as foreign.
  if (kind.dock && (pid == 0 || pid != self_pid)) return std::nullopt;
  WindowHit hit;
  hit.root = client;
  hit.hwnd = deepest;
  hit.pid = pid;
  hit.class_name = tree.wm_class(client);
  hit.exe = process_exe_name(pid).value_or("");
  return hit;
}

}  // namespace tavix::platform

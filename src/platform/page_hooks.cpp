/*
 * Looks up a push kind in kHookRoutes, builds its script with hook_script and sends it to the
 * route's windows. The queued path goes through push_to_pages, while the immediate one evaluates
 * on the shell itself and must run on the main thread. Both turn away a push whose route does not
 * fit the form of the call. The compile-time checks keep the table in the shape these lookups rely
 * on.
 */
#include "platform/page_hooks.h"

#include <utility>
#include <vector>

#include "core/log.h"
#include "core/main_thread.h"
#include "platform/page_push.h"

namespace tavix::platform {

// The index has no bounds check, so a new HookPush value needs its own row and a larger array
// size.
const HookRoute& hook_route(HookPush push) { return kHookRoutes[static_cast<std::size_t>(push)]; }

// The table is indexed by its enum.
static_assert([] {
  for (std::size_t i = 0; i < kHookRoutes.size(); ++i)
    if (static_cast<std::size_t>(kHookRoutes[i].push) != i) return false;
  return true;
}());

// A Named route lists no windows; the others name no window at push time.
static_assert([] {
  // Only the first slot is compared: {"settings", ""} passes as Listed. A Listed route without
  // windows would give push_to_pages an empty list and so reach every window.
  for (const HookRoute& r : kHookRoutes)
    if ((r.target == HookTarget::Listed) == r.windows[0].empty()) return false;
  return true;
}());

std::string hook_script(const HookRoute& route, std::string_view payload) {
  switch (route.script) {
    case HookScript::Call:
      return page_hook_call(route.text, payload);
    case HookScript::Fixed:
      return std::string(route.text);
    // Leaves the switch for the final return, which hands back the payload itself.
    case HookScript::Given:
      break;
  }
  return std::string(payload);
}

namespace {
std::vector<std::string> listed_windows(const HookRoute& r) {
  std::vector<std::string> labels;
  for (std::string_view w : r.windows)
    if (!w.empty()) labels.emplace_back(w);
  return labels;
}
}  // namespace

void push_page_hook(Shell* shell, HookPush push, std::string payload) {
  const HookRoute& r = hook_route(push);
  // Never every window for want of a name.
  if (r.target == HookTarget::Named) return;
  // push_to_pages reads an empty list as every window.
  push_to_pages(shell, r.target == HookTarget::Every ? std::vector<std::string>{} : listed_windows(r),
                hook_script(r, payload));
}

Status push_page_hook_now(Shell& shell, HookPush push, std::string_view payload) {
  TAVIX_ASSERT_MAIN_THREAD();
  const HookRoute& r = hook_route(push);
  if (r.target == HookTarget::Named) return err("this push needs the window it goes to");
  // Built once, since each window gets the same script.
  const std::string script = hook_script(r, payload);
  for (const std::string& label : r.target == HookTarget::Every ? shell.window_labels() : listed_windows(r))
    if (shell.has_window(label)) (void)shell.eval(label, script);
  return {};
}

Status push_page_hook_now(Shell& shell, HookPush push, const NamedWindow& window, std::string_view payload) {
  TAVIX_ASSERT_MAIN_THREAD();
  const HookRoute& r = hook_route(push);
  if (r.target != HookTarget::Named) return err("this push goes to the windows of its route");
  // The evaluation's status goes back to the caller, unlike in the overload above.
  return shell.eval(window.label, hook_script(r, payload));
}

void push_download_badge(Shell* shell, bool any_active) {
  push_page_hook(shell, HookPush::DownloadBadge, any_active ? "true" : "false");
}

void push_dock_refresh(Shell* shell) { push_to_page(shell, "dock", std::string(kDockRefreshScript)); }

void eval_in_window(Shell* shell, ScriptWindow window, std::string script) {
  std::string_view label = window == ScriptWindow::Search ? "search" : window == ScriptWindow::Dock ? "dock" : "vault";
  push_to_page(shell, std::string(label), std::move(script));
}

void dismiss_blank_popup(Shell* shell, std::string label, bool shown_document, std::string_view url, bool close) {
  if (shown_document) return;
  // Without a shell only the log line is written.
  if (shell) {
    (void)shell->post_to_main([shell, label = std::move(label), close] {
      if (!shell->has_window(label)) return;
      (void)(close ? shell->close(label) : shell->hide(label));
    });
  }
  log_raw("[popup] " + std::string(close ? "closed" : "hid") + " window for " + std::string(url) +
          " (never showed a document)");
}

}  // namespace tavix::platform

#include "platform/page_hooks.h"

#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/page_push.h"

namespace tavix::platform {

const HookRoute& hook_route(HookPush push) { return kHookRoutes[static_cast<std::size_t>(push)]; }

// The table is indexed by its enum.
static_assert([] {
  for (std::size_t i = 0; i < kHookRoutes.size(); ++i)
    if (static_cast<std::size_t>(kHookRoutes[i].push) != i) return false;
  return true;
}());

void push_page_hook(Shell* shell, HookPush push, std::string payload_json) {
  const HookRoute& r = hook_route(push);
  std::vector<std::string> labels;
  for (std::string_view w : r.windows)
    if (!w.empty()) labels.emplace_back(w);
  push_to_pages(shell, std::move(labels), page_hook_call(r.hook, payload_json));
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

/*
 * Posts one job to the main thread that evaluates the script window by window.
 */
#include "platform/page_push.h"

#include <utility>

namespace tavix::platform {

void push_to_pages(Shell* shell, std::vector<std::string> labels, std::string script) {
  if (!shell) return;
  shell->post_to_main([shell, labels = std::move(labels), script = std::move(script)] {
    // Resolved inside the job, so an empty list includes windows opened since the push.
    const std::vector<std::string> targets = labels.empty() ? shell->window_labels() : labels;
    for (const auto& label : targets)
      if (shell->has_window(label)) (void)shell->eval(label, script);
  });
}

}  // namespace tavix::platform

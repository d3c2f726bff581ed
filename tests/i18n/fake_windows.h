// A Shell that only records evaluations, for the language switch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace tavix::testing {

// The test fills labels and failing, then reads evals. The window calls report success without
// doing anything, and create_window() adds no label, so window_labels() returns just what the test
// put there.
class RecordingShell : public platform::Shell {
 public:
  std::vector<std::string> labels;
  std::vector<std::string> failing;  // labels whose evaluation fails
  std::vector<std::pair<std::string, std::string>> evals;

  Status create_window(const platform::WindowOptions&) override { return {}; }
  bool has_window(std::string_view) const override { return false; }
  std::vector<std::string> window_labels() const override { return labels; }
  Status show(std::string_view) override { return {}; }
  Status hide(std::string_view) override { return {}; }
  Status focus(std::string_view) override { return {}; }
  Status minimize(std::string_view) override { return {}; }
  Status unminimize(std::string_view) override { return {}; }
  Status close(std::string_view) override { return {}; }
  Status set_position(std::string_view, int, int) override { return {}; }
  Status set_size(std::string_view, int, int) override { return {}; }
  std::optional<platform::Rect> outer_rect(std::string_view) const override { return {}; }
  bool is_visible(std::string_view) const override { return false; }
  bool is_minimized(std::string_view) const override { return false; }
  double scale_factor(std::string_view) const override { return 1.0; }
  // The call is recorded before the failure is decided, so a label listed in failing still leaves
  // its entry in evals. A test can thus tell a window that was tried and failed from one that was
  // passed over.
  Status eval(std::string_view label, std::string script) override {
    evals.emplace_back(std::string(label), script);
    for (const auto& f : failing)
      if (f == label) return err("evaluation failed");
    return {};
  }
  void emit(std::string_view, std::string) override {}
  // Claims success but drops the function, so work posted to the main thread does not run with
  // this shell.
  bool post_to_main(std::function<void()>) override { return true; }
  void request_exit(int) override {}
};

}  // namespace tavix::testing

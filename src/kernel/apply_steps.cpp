/*
 * Resolves what an AppHandle points to: missing paths or UI state end the program with a message
 * on stderr, while a missing step table is replaced by an empty one.
 */
#include "kernel/apply_steps.h"

#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "core/ui_state.h"

namespace tavix::kernel {

std::string_view apply_step_name(ApplyStep s) {
  auto i = static_cast<size_t>(s);
  // A value cast from outside the enum, 19 or more, gives "?" instead of an index past the array.
  return i < kApplyStepNames.size() ? kApplyStepNames[i] : "?";
}

namespace {
[[noreturn]] void no_paths() {
  std::fprintf(stderr, "[app] a command that reads the program's files ran without a program\n");
  std::abort();
}
}  // namespace

const std::filesystem::path& config_dir_of(const AppHandle& app) {
  if (!app.paths) no_paths();
  return app.paths->config;
}

const std::filesystem::path& local_dir_of(const AppHandle& app) {
  if (!app.paths) no_paths();
  return app.paths->local;
}

UiState& ui_of(const AppHandle& app) {
  if (!app.ui) {
    std::fprintf(stderr, "[app] a command that reads the program's language ran without a program\n");
    std::abort();
  }
  return *app.ui;
}

const ApplySteps& steps_of(const AppHandle& app) {
  // Static because a reference to it is returned; run() finds no body in it, and relayout() and
  // autostart() return a default Status.
  static const ApplySteps none;  // no bodies: nothing to bring in line
  return app.apply ? *app.apply : none;
}

}  // namespace tavix::kernel

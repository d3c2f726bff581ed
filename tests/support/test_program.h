// A program object on a fake desktop in a temporary folder, for tests that
// go through the program's own command table, starts and exit steps.
#pragma once

#include <functional>
#include <memory>

#include "app/program.h"
#include "core/paths.h"
#include "platform/fake_shell.h"
#include "support/call_recorder.h"
#include "support/temp_dir.h"

namespace tavix::testing {

// The desktop of a test: the given shell and no dock ports (no dock strip).
inline platform::Desktop shell_only_desktop(platform::Shell& shell) {
  platform::Desktop d;
  d.shell = &shell;
  return d;
}

inline Paths paths_in(const TempDir& dir) { return Paths{dir.path() / "config", dir.path() / "local"}; }

// A program whose modules are whatever `opts.install` adds (any names).
inline std::unique_ptr<app::Program> rows_program(platform::Shell& shell, const TempDir& dir, app::ProgramOptions opts) {
  opts.names = kernel::CommandTable::Names::Any;
  if (!opts.install) opts.install = [](kernel::Wiring&) {};
  return std::make_unique<app::Program>(shell_only_desktop(shell), paths_in(dir), std::move(opts));
}

// One page call through the program's dispatcher, waiting (bounded) for its
// answer. A name the program does not route answers {false, "not routed"}.
inline CallRecorder::Answer call(app::Program& p, const std::string& name, const std::string& payload = "{}",
                                 const std::string& window = "dock") {
  CallRecorder rec;
  if (!p.invoke(rec.call(name, payload, window))) return {false, "not routed"};
  auto a = rec.wait_for(1);
  return a.empty() ? CallRecorder::Answer{false, "<no answer>"} : a[0];
}

// A program with every module of the build on a fake shell, in `dir`.
struct ProgramRig {
  TempDir dir;
  platform::FakeShell shell;
  std::unique_ptr<app::Program> program;

  // `desk` adds fake ports to the desktop (an opener whose calls a test
  // reads, say).
  explicit ProgramRig(app::ProgramOptions opts = {}, const std::function<void(platform::Desktop&)>& desk = {}) {
    opts.delayed_prebuild = false;
    // No product site: a test program never reaches the real one (update
    // checks, the phone's address registration).
    if (!opts.env)
      opts.env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "TAVIX_PRODUCT_SITE") return std::string();
        return env_value(name);
      };
    platform::Desktop d = shell_only_desktop(shell);
    if (desk) desk(d);
    program = std::make_unique<app::Program>(std::move(d), paths_in(dir), std::move(opts));
  }
  CallRecorder::Answer call(const std::string& name, const std::string& payload = "{}",
                            const std::string& window = "dock") {
    return testing::call(*program, name, payload, window);
  }
  std::filesystem::path config() const { return dir.path() / "config"; }
};

}  // namespace tavix::testing

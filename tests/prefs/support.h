// Shared pieces of the preference tests: a private configuration folder per
// test, captured log lines, a shell that records the order of evaluations,
// and steps that record which ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/commands.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/log.h"
#include "i18n/i18n.h"
#include "i18n/theme.h"
#include "platform/fake_shell.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "support/temp_dir.h"

namespace tavix::prefs::testing {

// The configuration folder of the running test (set by PrefsTest).
inline std::filesystem::path& current_config() {
  static std::filesystem::path dir;
  return dir;
}
inline const std::filesystem::path& cfg() { return current_config(); }

// Records the windows in the order they were asked to evaluate a script.
class OrderShell : public platform::FakeShell {
 public:
  Status eval(std::string_view label, std::string script) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      order_.emplace_back(label);
    }
    return FakeShell::eval(label, std::move(script));
  }
  std::vector<std::string> order() const {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
  }
  void open(std::initializer_list<const char*> labels) {
    for (const char* l : labels) {
      platform::WindowOptions o;
      o.label = l;
      (void)create_window(o);
    }
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> order_;
};

// Every test gets its own configuration folder (and its own autostart
// folder), captured log lines and a program's language and theme of its
// own, which this thread speaks.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_config() = dir_.path() / "config";
    paths_ = Paths{dir_.path() / "config", dir_.path() / "local"};
    app_.paths = &paths_;
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "xdg").c_str(), 1);
    set_log_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      logs_.emplace_back(line);
    });
    app_.shell = &shell_;
    app_.ui = &ui_;
  }
  void TearDown() override {
    set_log_sink(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path file() const { return prefs_path(cfg()); }
  void put(std::string_view bytes) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(write_file_atomic(file(), bytes, {false, 0644}).ok());
  }
  std::string stored_text() const {
    auto r = read_file(file());
    return r.status == ReadStatus::Ok ? r.bytes : "<" + std::to_string(static_cast<int>(r.status)) + ">";
  }
  std::vector<std::string> logs() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return logs_;
  }

  tavix::testing::TempDir dir_;
  Paths paths_;
  OrderShell shell_;
  UiState ui_;
  UiScope ui_scope_{&ui_};
  kernel::AppHandle app_;
  std::mutex log_mu_;
  std::vector<std::string> logs_;
};

// Steps whose every body records its name; relayouts and the sign-in entry
// are recorded too.
struct RecordingSteps {
  ApplySteps steps = builtin_apply_steps();
  std::vector<std::string> ran;
  Status relayout_result;

  RecordingSteps() {
    for (size_t i = 0; i < kApplyStepCount; ++i) {
      auto s = static_cast<ApplyStep>(i);
      steps.set(s, [this, s](const ApplyContext&) { ran.emplace_back(apply_step_name(s)); });
    }
    steps.set_relayout([this](const kernel::AppHandle&, std::string_view label) {
      ran.push_back("relayout " + std::string(label));
      return relayout_result;
    });
    steps.set_autostart([this](bool on) {
      ran.push_back(on ? "autostart on" : "autostart off");
      return Status{};
    });
  }
};

}  // namespace tavix::prefs::testing

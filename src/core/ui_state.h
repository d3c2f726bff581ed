// The interface language and theme of one program. The program owns one
// (app::Program), handlers reach it through their AppHandle, and the texts
// (tr() in i18n) find it through the calling thread's pointer below, so two
// programs in one process never share a language or a theme.
//
// The thread's pointer: the program sets it on the main thread and around
// each call it serves there; the task runtime and named threads
// (platform/runtime.h, platform/loop_thread.h) carry it from the thread that
// submits or starts the work into the work. It points at the program's
// atomics, so a language switch is seen at once by work already running.
//
// Threads: the flags are read and written from any thread without a lock (a
// reader sees the old or the new value). `locale` is fixed at construction.
// The thread pointer belongs to its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tavix {

struct UiState {
  UiState() = default;
  // The user's UI locale ("" when none is set), which "system" follows.
  explicit UiState(std::string user_locale) : locale(std::move(user_locale)) {}
  UiState(const UiState&) = delete;
  UiState& operator=(const UiState&) = delete;

  // True when the user interface is English.
  std::atomic<bool> english{false};
  // The stored theme preference: 0 dark, 1 light, 2 follow the system.
  std::atomic<uint8_t> theme_pref{2};
  // The desktop's application theme is light.
  std::atomic<bool> system_light{false};
  const std::string locale;
};

// The calling thread's program state; nullptr when the thread works for none.
const UiState* current_ui();
void set_current_ui(const UiState* ui);

// Sets the calling thread's pointer for a scope and puts the previous one back.
class UiScope {
 public:
  explicit UiScope(const UiState* ui) : prev_(current_ui()) { set_current_ui(ui); }
  ~UiScope() { set_current_ui(prev_); }
  UiScope(const UiScope&) = delete;
  UiScope& operator=(const UiScope&) = delete;

 private:
  const UiState* prev_;
};

}  // namespace tavix

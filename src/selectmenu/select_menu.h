// The select menu: text drag-selected in any other program gets a stack of
// action cards beside the dock. This object owns the shared state, the
// worker "dock-select-worker" (reads the selection, builds the cards,
// places and shows the stack, runs guided confirms) and the guide
// "dock-select-guide" (guide.h), and offers the pointer hook its two
// left-button handlers.
//
// Threads: left_button()/left_release() run on the hook thread and never
// wait (state.h). Every slow step of a drag runs on the worker, in message
// order. hide() is safe from any thread; the window port it calls reaches
// the main thread itself. start()/stop() belong to the main thread; stop()
// sets the stop flag, sends Quit (the worker finishes what was queued
// before) and joins both threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "platform/loop_thread.h"
#include "records/dock.h"
#include "records/menu.h"
#include "records/prefs.h"
#include "selectmenu/guide.h"
#include "selectmenu/selection.h"
#include "selectmenu/state.h"

namespace tavix::selectmenu {

// The window in which a drag started: its process and image name (lower case).
struct TargetFacts {
  std::uint32_t pid = 0;
  std::string exe;
};

// The stack's window "selectmenu" as the worker drives it. Page calls and
// window calls reach the page in the order they are made.
class StackWindow {
 public:
  virtual ~StackWindow() = default;
  virtual Status ensure() = 0;  // made on first use, never destroyed
  virtual Status place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) = 0;  // physical pixels
  virtual void show() = 0;
  virtual void hide() = 0;
  // window.__onShow(payload), __onHide(), __guide(on), __index(i); nothing
  // when the window is missing.
  virtual void page(PageCall call, std::string payload) = 0;
  virtual bool visible() = 0;
};

struct SelectDeps {
  Clock* clock = nullptr;  // null: the real clock
  std::function<AppPrefs()> prefs;
  std::uint32_t own_pid = 0;
  std::function<TargetFacts(std::int32_t x, std::int32_t y)> target_at;
  SelectionSources selection;
  StackWindow* window = nullptr;
  std::function<std::optional<Rect>()> strip;
  std::function<std::optional<Rect>()> work;
  std::function<std::uint32_t(std::int32_t x, std::int32_t y)> dpi_at;
  std::function<DockEdge()> edge;
  std::function<std::vector<SelectCard>(const std::string& text)> cards;
  // Runs a card's action to its end (the worker blocks on it).
  std::function<Status(const std::string& kind, const std::string& value)> run;
  std::function<void(bool on)> grab;  // the left-button grab on the hook's connection
  GuidePorts guide;
  std::chrono::milliseconds settle{25};
  std::chrono::milliseconds guide_period{20};
};

// "[\"a\", \"b\"]" for the settings line.
std::string quoted_list(const std::vector<std::string>& names);

class SelectMenu {
 public:
  explicit SelectMenu(SelectDeps deps);
  ~SelectMenu();
  SelectMenu(const SelectMenu&) = delete;
  SelectMenu& operator=(const SelectMenu&) = delete;

  // Starts the worker and the guide, then applies the settings.
  void start();
  // The exit's step: the stop flag and Quit (the worker finishes what was
  // queued before); nothing waits.
  void request_stop();
  // request_stop(), then the joins.
  void stop();
  // The three settings; off also sends Hide.
  void apply_prefs(const AppPrefs& p);

  bool left_button(std::int32_t x, std::int32_t y, std::uint32_t time, bool injected);
  bool left_release(std::int32_t x, std::int32_t y, std::uint32_t time);

  void send(const SelectMsg& m) { queue_.send(m); }
  void hide(const std::string& reason);
  std::optional<SelectPayload> payload() const { return state_.payload(); }

  // The worker's steps, as its loop runs them (tests drive them directly
  // only where a step is the unit under test).
  void handle(const SelectMsg& m);

  SelectState& state() { return state_; }
  const LeftGrab& grab() const { return grab_; }
  Guide& guide() { return *guide_; }

 private:
  void on_drag(const SelectMsg& m);
  void on_confirm(std::uint32_t index);
  Clock& clock() { return deps_.clock ? *deps_.clock : real_clock(); }

  SelectDeps deps_;
  SelectState state_;
  SelectQueue queue_;
  LeftGrab grab_;
  std::unique_ptr<Guide> guide_;
  platform::LoopThread worker_;
  platform::LoopThread guide_thread_;
};

}  // namespace tavix::selectmenu

// The stack's window on the program's shell: the page "selectmenu.html"
// in the window "selectmenu", made hidden on the first stack and kept for
// the run (a close request only hides it). It never takes the keyboard
// focus, so a card click leaves the focus and the PRIMARY selection with
// the program in which the text was selected.
//
// Threads: any but the main thread (the worker, the guide, the runtime's
// tasks). Window calls are posted to the main thread in the order they are
// made; ensure() and place() wait for their answer.
#pragma once

#include "platform/shell.h"
#include "selectmenu/select_menu.h"

namespace tavix::selectmenu {

inline constexpr const char* kStackLabel = "selectmenu";

platform::WindowOptions stack_window_options();

class ShellStackWindow final : public StackWindow {
 public:
  explicit ShellStackWindow(platform::Shell* shell) : shell_(shell) {}
  Status ensure() override;
  Status place(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override;
  void show() override;
  void hide() override;
  void page(PageCall call, std::string payload) override;
  bool visible() override;

 private:
  platform::Shell* shell_;
};

}  // namespace tavix::selectmenu

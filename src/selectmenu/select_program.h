// What the program owns of the select menu: the plug-in cache, the stack's
// window on the shell and the select menu itself, built from the
// program's ports.
//
// Threads: built and destroyed on the main thread; see select_menu.h.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "selectmenu/actions.h"
#include "selectmenu/plugins.h"
#include "selectmenu/select_menu.h"
#include "selectmenu/shell_stack.h"

namespace tavix::selectmenu {

struct SelectProgramDeps {
  platform::Shell* shell = nullptr;
  std::filesystem::path config;
  // Everything of SelectDeps but the window and the cards, which this
  // object makes.
  SelectDeps menu;
  ActionPorts actions;
};

class SelectProgram {
 public:
  explicit SelectProgram(SelectProgramDeps deps);
  SelectMenu& menu() { return *menu_; }
  StackWindow& window() { return window_; }
  const ActionPorts& actions() const { return actions_; }
  const std::filesystem::path& config() const { return config_; }

 private:
  std::filesystem::path config_;
  TextActions plugins_;
  ShellStackWindow window_;
  ActionPorts actions_;
  std::unique_ptr<SelectMenu> menu_;  // last: its threads end before the rest goes
};

}  // namespace tavix::selectmenu

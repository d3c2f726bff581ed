// The small page commands whose whole handling is one call into the feature
// that owns the matter. Each feature provides its part of `Features`; until it
// does, the defaults answer with a clear error (or do nothing where the
// command never fails). Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::conf {

class Features {
 public:
  virtual ~Features() = default;
  // Panels: whether the label names a panel, and whether it minimises on blur.
  virtual bool is_panel_label(std::string_view label);
  virtual bool panel_minimizes_on_blur(std::string_view label);
  // One-field preference writers (read afresh, change, sanitise, write, broadcast).
  virtual Status set_minimize_on_blur_pref(std::string_view label, bool on);
  virtual Status set_file_match_path_pref(bool on);
  virtual Status set_file_clear_on_show_pref(bool on);
  virtual Status write_notebook_rail(bool on);
  virtual Status relayout_panel(std::string_view label);
  // Hotkeys while the settings page records an edge hotkey.
  virtual bool exchange_edge_capture(bool on);
  virtual void unregister_all_hotkeys();
  virtual void register_hotkeys_from_prefs();
  // Draws a password once the arguments are checked.
  virtual Result<std::string> draw_password(uint32_t len, bool upper, bool lower, bool digits, bool symbols);
  // Media library web password.
  virtual void clear_media_password();
};

Result<bool> panel_minimize_on_blur_state(Features& f, std::string_view label);
Status set_panel_minimize_on_blur(Features& f, std::string_view label, bool on);
Status set_file_match_path(Features& f, bool on);
Status set_file_clear_on_show(Features& f, bool on);
Status set_notebook_rail(Features& f, bool on);
Status set_edge_hotkey_capture(Features& f, bool on);
Result<std::string> vault_gen_password(Features& f, uint32_t len, bool upper, bool lower, bool digits, bool symbols);
// Opens the system's terminal emulator in the folder (an argument vector, no shell).
Status ctx_explorer_terminal(std::string_view path);
Status clear_media_password(Features& f);

}  // namespace tavix::conf

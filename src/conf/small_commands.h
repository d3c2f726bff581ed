// The small page commands whose whole handling is one call into the feature
// that owns the matter. Each feature provides its part of `Features`; a
// default does nothing only where the feature's absence makes nothing the
// right answer (no hotkeys registered, no panel to place), and answers a
// clear error otherwise. Main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavix::conf {

// Whether the settings page is recording a chord for an edge hotkey (the
// program's hotkeys are released meanwhile): set and cleared by
// set_edge_hotkey_capture, cleared by the settings window when it closes.
// Any thread: both writers exchange it.
class EdgeCapture {
 public:
  bool exchange(bool on) { return on_.exchange(on); }
  bool on() const { return on_.load(); }

 private:
  std::atomic<bool> on_{false};
};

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
  // Media library web password: forgets the stored one.
  virtual void clear_media_password();
};

Result<bool> panel_minimize_on_blur_state(Features& f, std::string_view label);
Status set_panel_minimize_on_blur(Features& f, std::string_view label, bool on);
Status set_file_match_path(Features& f, bool on);
Status set_file_clear_on_show(Features& f, bool on);
Status set_notebook_rail(Features& f, bool on);
Status set_edge_hotkey_capture(Features& f, bool on);
// Opens the system's terminal emulator in the folder (an argument vector, no shell).
Status ctx_explorer_terminal(std::string_view path);
Status clear_media_password(Features& f);

}  // namespace tavix::conf

// The small page commands whose whole handling is one call into the feature
// that owns the matter and that have no module of their own yet: the edge
// hotkey capture flag and forgetting the media library's password. Each
// feature provides its part of `Features`; a default does nothing only where
// the feature's absence makes nothing the right answer (no hotkeys
// registered). Main thread.
#pragma once

#include <atomic>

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
  // Hotkeys while the settings page records an edge hotkey.
  virtual bool exchange_edge_capture(bool on);
  virtual void unregister_all_hotkeys();
  virtual void register_hotkeys_from_prefs();
  // Media library web password: forgets the stored one.
  virtual void clear_media_password();
};

Status set_edge_hotkey_capture(Features& f, bool on);
Status clear_media_password(Features& f);

}  // namespace tavix::conf

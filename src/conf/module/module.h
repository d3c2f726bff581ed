// Page commands of the configuration that have no owning module yet: the
// data-folder report, the edge-hotkey capture flag of the settings page, and
// forgetting the media library's password.
//
// Threads: installed once, before the dispatcher exists; every row here
// runs on the main thread.
#pragma once

#include "kernel/wiring.h"
#include "conf/small_commands.h"
#include "keys/keys.h"

namespace tavix::conf {

// The small commands' features as this build has them: the capture flag is
// the program's, the media password is a file of the local data folder.
class ProgramFeatures : public conf::Features {
 public:
  ProgramFeatures(const kernel::AppHandle& app, EdgeCapture& capture, keys::Keys* keys = nullptr)
      : app_(app), capture_(capture), keys_(keys) {}

  bool exchange_edge_capture(bool on) override { return capture_.exchange(on); }
  // The panel hotkeys (nothing without the key features).
  void unregister_all_hotkeys() override;
  void register_hotkeys_from_prefs() override;
  // Deletes mediaweb.json; a file that is not there is no failure.
  void clear_media_password() override;

 private:
  kernel::AppHandle app_;
  EdgeCapture& capture_;
  keys::Keys* keys_;
};

// `capture` is the program's and outlives the table.
void register_small_commands(kernel::CommandTable& t, EdgeCapture& capture, keys::Keys* keys = nullptr);

// Adds the rows above.
void install(kernel::Wiring& w, EdgeCapture& capture, keys::Keys* keys = nullptr);

}  // namespace tavix::conf

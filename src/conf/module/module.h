// Page commands of modules without a command table of their own: pinyin
// keys, the data-folder report, opening an address in a browser, and the
// small commands the dispatcher answers itself (those
// whose feature is built; search_context is the panels'; the others are not
// registered and answer "Command … not found").
//
// Threads: installed once, before the dispatcher exists; every row here
// runs on the main thread.
#pragma once

#include <string_view>

#include "kernel/wiring.h"
#include "conf/small_commands.h"
#include "keys/keys.h"

namespace tavix::conf {

// The small commands' features as this build has them: the preference
// writers go to src/prefs, the capture flag is the program's, the media
// password is a file of the local data folder; features not built yet keep
// the defaults.
class ProgramFeatures : public conf::Features {
 public:
  ProgramFeatures(const kernel::AppHandle& app, EdgeCapture& capture, keys::Keys* keys = nullptr)
      : app_(app), capture_(capture), keys_(keys) {}

  bool panel_minimizes_on_blur(std::string_view label) override;
  Status set_minimize_on_blur_pref(std::string_view label, bool on) override;
  Status set_file_match_path_pref(bool on) override;
  Status set_file_clear_on_show_pref(bool on) override;
  Status write_notebook_rail(bool on) override;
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

// Whether the comma-separated list holds the label as one of its pieces
// (each piece trimmed of blanks; exact, case-sensitive).
bool csv_has_entry(std::string_view list, std::string_view label);

// `capture` is the program's and outlives the table.
void register_small_commands(kernel::CommandTable& t, EdgeCapture& capture, keys::Keys* keys = nullptr);

// Adds the rows above.
void install(kernel::Wiring& w, EdgeCapture& capture, keys::Keys* keys = nullptr);

}  // namespace tavix::conf

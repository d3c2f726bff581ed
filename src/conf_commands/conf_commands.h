// Page commands of modules without a command table of their own: the
// language boot, pinyin keys, the data-folder report, opening an address in
// a browser, and nine of the ten small commands the dispatcher answers itself
// (search_context is the panels').
//
// Threads: installed once, before the dispatcher exists; every row here
// runs on the main thread.
#pragma once

#include <string_view>

#include "kernel/wiring.h"
#include "conf/small_commands.h"

namespace tavix::conf {

// The small commands' features as this build has them: the preference
// writers go to src/prefs; features not built yet keep the defaults.
class ProgramFeatures : public conf::Features {
 public:
  explicit ProgramFeatures(const kernel::AppHandle& app) : app_(app) {}

  bool panel_minimizes_on_blur(std::string_view label) override;
  Status set_minimize_on_blur_pref(std::string_view label, bool on) override;
  Status set_file_match_path_pref(bool on) override;
  Status set_file_clear_on_show_pref(bool on) override;
  Status write_notebook_rail(bool on) override;

 private:
  kernel::AppHandle app_;
};

// Whether the comma-separated list holds the label as one of its pieces
// (each piece trimmed of blanks; exact, case-sensitive).
bool csv_has_entry(std::string_view list, std::string_view label);

void register_small_commands(kernel::CommandTable& t);

// Adds the rows above.
void install(kernel::Wiring& w);

}  // namespace tavix::conf

// Page commands of the configuration that have no owning module yet: the
// data-folder report and forgetting the media library's password.
//
// Threads: installed once, before the dispatcher exists; every row here
// runs on the main thread.
#pragma once

#include "kernel/wiring.h"
#include "conf/small_commands.h"

namespace tavix::conf {

// The small commands' features as this build has them: the media password
// is a file of the local data folder.
class ProgramFeatures : public conf::Features {
 public:
  explicit ProgramFeatures(const kernel::AppHandle& app) : app_(app) {}

  // Deletes mediaweb.json; a file that is not there is no failure.
  void clear_media_password() override;

 private:
  kernel::AppHandle app_;
};

void register_small_commands(kernel::CommandTable& t);

// Adds the rows above.
void install(kernel::Wiring& w);

}  // namespace tavix::conf

// The media web server of a whole program (on a fake desktop) for the
// benchmark script: the data folder and the media root are the arguments, the
// password is "bench pass". Prints "port N" once it listens and runs until
// its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/program.h"
#include "kernel/apply_steps.h"
#include "mediaweb/auth.h"
#include "mediaweb/server.h"
#include "platform/fake_shell.h"
#include "prefs/apply.h"

int main(int argc, char** argv) {
  using namespace tavix;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data folder> <media root>\n", argv[0]);
    return 2;
  }
  std::filesystem::path data = argv[1];
  std::string root = argv[2];
  platform::FakeShell shell;
  platform::Desktop desktop;
  desktop.shell = &shell;
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  app::Program program(std::move(desktop), Paths{data / "config", data / "local"}, std::move(opts));
  kernel::ApplySteps none;
  Status saved = prefs::save_prefs_with(program.handle(), [&](AppPrefs& p) {
    p.mediaWebEnabled = true;
    p.mediaWebPort = 0;
    p.mediaRoots = {{"Bench", root}};
  }, none);
  auto auth = mediaweb::new_media_auth("bench pass");
  if (!saved.ok() || !auth.ok() || !mediaweb::save_media_auth(data / "local" / mediaweb::kAuthFile, *auth).ok()) {
    std::fprintf(stderr, "cannot write the preferences or the record\n");
    return 1;
  }
  program.mediaweb().sync(program.handle());
  auto st = program.mediaweb().state();
  if (!st.running) {
    std::fprintf(stderr, "the server did not start: %s\n", program.mediaweb().last_error().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(st.port));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

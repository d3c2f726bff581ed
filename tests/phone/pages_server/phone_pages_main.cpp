// The phone server of a whole program for the page tests: the program object
// on a fake desktop (no windows, no desktop ports) in the folder given as
// the only argument (its config/ and local/ hold the test's fixtures), with
// phone access on at a port nothing listens on. Prints one line,
// {"port":P,"token":"…"}, once the server listens, and runs until its
// standard input closes.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/program.h"
#include "phone/phone_json.h"
#include "phone/server.h"
#include "platform/fake_shell.h"
#include "prefs/apply.h"
#include "support/http_answer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  tavix::platform::FakeShell shell;
  tavix::platform::Desktop desktop;
  desktop.shell = &shell;
  tavix::app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  tavix::app::Program program(std::move(desktop), tavix::Paths{dir / "config", dir / "local"}, std::move(opts));
  const std::uint16_t port = tavix::testing::free_port();
  tavix::kernel::ApplySteps none;
  auto saved = tavix::prefs::save_prefs_with(
      program.handle(),
      [port](tavix::AppPrefs& p) {
        p.phoneEnabled = true;
        p.phonePort = port;
      },
      none);
  if (!saved.ok()) {
    std::fprintf(stderr, "prefs: %s\n", saved.error().c_str());
    return 1;
  }
  program.phone().start(program.handle());
  if (program.phone().port() == 0) return 1;
  std::string token = tavix::phone::phone_read_pairing(dir / "local").token;
  std::printf("{\"port\":%u,\"token\":\"%s\"}\n", static_cast<unsigned>(program.phone().port()), token.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

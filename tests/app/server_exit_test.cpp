// The three servers of a whole program go with its exit order: the first
// exit request ends their accepting (agent.json goes) and no later save
// starts them again; the program object going without a request stops them
// as well.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "agent/server.h"
#include "mediaweb/auth.h"
#include "mediaweb/server.h"
#include "phone/server.h"
#include "prefs/apply.h"
#include "prefs/prefs_file.h"
#include "support/http_answer.h"
#include "support/quiet_log.h"
#include "support/socket_exchange.h"
#include "support/test_program.h"

namespace tavix::testing {
namespace {

// A program with the agent API, the phone server and the media web app
// switched on and started as the start-up starts them.
struct ServersRig : ProgramRig {
  QuietLog quiet;

  ServersRig() {
    std::uint16_t phone_port = free_port(), web_port = free_port();
    EXPECT_TRUE(prefs::update_prefs(config(), [&](AppPrefs& p) {
                  p.agentEnabled = true;
                  p.phoneEnabled = true;
                  p.phonePort = phone_port;
                  p.mediaWebEnabled = true;
                  p.mediaWebPort = web_port;
                }).ok());
    auto record = mediaweb::new_media_auth("secret");
    EXPECT_TRUE(record.ok());
    if (record.ok()) {
      EXPECT_TRUE(mediaweb::save_media_auth(program->mediaweb().mediaweb_path(program->handle()), *record).ok());
    }
    for (const char* start : {"agent_server_start", "phone_server_start", "sync"})
      EXPECT_TRUE((*program->starts().find(start))(program->handle()).ok()) << start;
  }
  std::vector<std::uint16_t> ports() {
    return {program->agent().port(), program->phone().port(), program->mediaweb().state().port};
  }
  std::filesystem::path agent_json() const { return dir.path() / "local" / "agent.json"; }
};

TEST(ServerExit, TheFirstRequestStopsTheThreeAndNoSaveStartsThemAgain) {
  ServersRig rig;
  std::vector<std::uint16_t> ports = rig.ports();
  for (std::uint16_t p : ports) {
    ASSERT_NE(p, 0);
    EXPECT_FALSE(port_refuses(p)) << p;
  }
  ASSERT_TRUE(std::filesystem::exists(rig.agent_json()));

  rig.program->on_exit_requested();
  for (std::uint16_t p : ports) EXPECT_TRUE(port_refuses(p)) << p;
  EXPECT_EQ(rig.ports(), (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(rig.agent_json()));

  // A save runs every server's start: after the exit request, none starts.
  AppPrefs p = prefs::load_prefs(rig.config());
  p.theme = "dark";
  ASSERT_TRUE(prefs::save_prefs(rig.program->handle(), p).ok());
  EXPECT_EQ(rig.ports(), (std::vector<std::uint16_t>{0, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(rig.agent_json()));
}

TEST(ServerExit, TheProgramGoingWithoutARequestStopsThem) {
  ServersRig rig;
  std::vector<std::uint16_t> ports = rig.ports();
  for (std::uint16_t p : ports) ASSERT_NE(p, 0);
  rig.program.reset();
  for (std::uint16_t p : ports) EXPECT_TRUE(port_refuses(p)) << p;
  EXPECT_FALSE(std::filesystem::exists(rig.agent_json()));
}

}  // namespace
}  // namespace tavix::testing

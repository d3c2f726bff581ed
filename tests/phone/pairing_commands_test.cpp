// The pairing status commands in a whole program: phone_status before and
// after phone access is on, set_phone_host and set_phone_port with their
// refusals, reset_phone_pairing (the old token refused, the code carrying
// the new one), phone_clients, and the volume routes over the volume thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "phone/rig.h"
#include "phone/volume.h"
#include "prefs/prefs_file.h"
#include "volume_fakes.h"

namespace tavix::testing {
namespace {

// gtest builds a new fixture object for each test, so each one starts with a rig of its own. A
// test that needs phone access on has to call p.enable() itself.
struct PairingCommands : ::testing::Test {
  PhoneRig p;
  // Parses with exceptions off: an answer that is not JSON becomes a discarded value, so the test
  // fails at its comparisons instead of ending in a throw.
  nlohmann::json status() {
    auto a = p.rig.call("phone_status");
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json, nullptr, false);
  }
};

TEST_F(PairingCommands, StatusWithPhoneAccessOffHasNoCode) {
  std::string text = p.rig.call("phone_status").json;
  auto s = nlohmann::json::parse(text);
  EXPECT_EQ(s["enabled"], false);
  // This is the port of the running listener, so it is 0 while none runs. The stored choice is the
  // separate key portSetting.
  EXPECT_EQ(s["port"], 0);
  EXPECT_EQ(s["token"], "");
  EXPECT_TRUE(s["qr"].is_null());
  // Despite its key, this is the path of the file phone.json, not of the folder that holds it.
  EXPECT_EQ(s["dir"], (p.local() / "phone.json").string());
  // The keys in the record's order.
  std::vector<std::string> keys;
  // Each needle keeps its closing quote, so the search for "port" cannot stop at "portSetting".
  for (const char* k : {"\"enabled\"", "\"port\"", "\"portSetting\"", "\"addresses\"", "\"host\"", "\"token\"",
                        "\"pairedAt\"", "\"dir\"", "\"qr\""})
    keys.push_back(k);
  // The order can only be checked in the raw text, because nlohmann::json sorts the keys of an
  // object it parses. Each search starts where the previous key was found, so a key that comes too
  // early is not found and the loop stops.
  std::size_t at = 0;
  for (const auto& k : keys) {
    std::size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k << " in order in " << text;
    at = found;
  }
  EXPECT_EQ(p.rig.call("phone_clients").json, "[]");
}

TEST_F(PairingCommands, ChosenHostLeadsTheCodeAndBadOnesAreRefused) {
  p.enable();
  // The spaces around the address are part of the test: the refusal must name the trimmed text.
  auto bad = p.rig.call("set_phone_host", R"({"host":" 127.0.0.1 "})");
  EXPECT_FALSE(bad.ok);
  // In the language the program speaks here (the locale's).
  EXPECT_THAT(nlohmann::json::parse(bad.json).get<std::string>(),
              ::testing::AnyOf("这不是一个能用的 IPv4 地址：127.0.0.1", "This is not a usable IPv4 address: 127.0.0.1"));
  // A refused host must not reach the preferences file, so the choice is still empty.
  EXPECT_EQ(prefs::load_prefs(p.config()).phoneHost, "");

  auto a = p.rig.call("set_phone_host", R"({"host":" 10.0.0.9 "})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(prefs::load_prefs(p.config()).phoneHost, "10.0.0.9");
  auto s = nlohmann::json::parse(a.json);
  EXPECT_EQ(s["host"], "10.0.0.9");
  ASSERT_TRUE(s["qr"].is_object());
  // The expected text ends at the name key, because the values after it depend on the computer. It
  // is compared as a prefix: rfind with position 0 matches only at the start.
  std::string want = "tavixdock://pair?host=10.0.0.9&port=" + std::to_string(p.port()) + "&token=" + p.token() + "&name=";
  EXPECT_EQ(s["qr"]["text"].get<std::string>().rfind(want, 0), 0u) << s["qr"]["text"];
  int size = s["qr"]["size"];
  // The modules are one string with a character for each cell of the square, so its length is the
  // side times itself.
  EXPECT_EQ(s["qr"]["modules"].get<std::string>().size(), static_cast<std::size_t>(size * size));
  EXPECT_EQ(status(), s) << "phone_status answers the same";

  // Empty text is not a bad address: it takes the choice back, and the stored host is empty again.
  auto back = p.rig.call("set_phone_host", R"({"host":""})");
  ASSERT_TRUE(back.ok) << back.json;
  EXPECT_EQ(prefs::load_prefs(p.config()).phoneHost, "");
}

TEST_F(PairingCommands, NewPortIsStoredWhileTheRunningListenerKeepsItsOwn) {
  p.enable();
  // Noted before the change, so that the answer can be compared with the port the listener was
  // already on.
  std::uint16_t running = p.port();
  // The port travels as text, and the spaces around it are dropped before it is read.
  auto a = p.rig.call("set_phone_port", R"({"port":" 38891 "})");
  ASSERT_TRUE(a.ok) << a.json;
  auto s = nlohmann::json::parse(a.json);
  // The two keys part here: port stays with the listener, while portSetting already shows the
  // stored 38891.
  EXPECT_EQ(s["port"], running);
  EXPECT_EQ(s["portSetting"], 38891);
  EXPECT_EQ(prefs::load_prefs(p.config()).phonePort, 38891);
  auto bad = p.rig.call("set_phone_port", R"({"port":"80"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_THAT(nlohmann::json::parse(bad.json).get<std::string>(),
              ::testing::AnyOf("80 是特权端口（0-1023），普通权限绑不上",
                               "80 is a privileged port (0-1023) that a normal user cannot bind"));
  // The refused 80 leaves the earlier choice in place.
  EXPECT_EQ(prefs::load_prefs(p.config()).phonePort, 38891);
  EXPECT_FALSE(p.rig.call("set_phone_port", R"({"port":38891})").ok) << "a number is not the text asked for";
}

TEST_F(PairingCommands, ResetRenewsTheTokenTheOldOneIsRefusedAndTheCodeCarriesTheNew) {
  // A fixed host gives the code an address to carry, whatever network the test computer has.
  p.prefs([](AppPrefs& a) { a.phoneHost = "10.0.0.9"; });
  p.enable();
  std::string old = p.token();
  // Shows that the request succeeds before the reset, so the 401 further down can only come from
  // the changed token.
  ASSERT_EQ(p.get("/phone/hello").status, 200);
  auto a = p.rig.call("reset_phone_pairing");
  ASSERT_TRUE(a.ok) << a.json;
  auto s = nlohmann::json::parse(a.json);
  std::string now = p.token();
  EXPECT_NE(now, old);
  EXPECT_EQ(s["token"], now);
  EXPECT_NE(s["pairedAt"], 0);
  ASSERT_TRUE(s["qr"].is_object());
  // The needle has a separator on both sides, so it matches the whole new token and not just the
  // start of a longer value.
  EXPECT_NE(s["qr"]["text"].get<std::string>().find("&token=" + now + "&"), std::string::npos);
  EXPECT_EQ(s["port"], p.port());
  // Written by hand because p.get follows the current token: it gets 200 both before and after the
  // reset.
  std::string old_request = "GET /phone/hello HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + old + "\r\n\r\n";
  EXPECT_EQ(parse_answer(p.raw(old_request)).status, 401);
  EXPECT_EQ(p.get("/phone/hello").status, 200);
}

// The program's own volume thread over a sound server port of the desktop
// (a fake sink), reached through the phone server's routes.
TEST(PhoneVolumeRoutes, ReadAndPostToTheProgramsVolumeThread) {
  // The desktop owns its port through a unique_ptr, but the test has to keep the fake to set and
  // inspect the sink. This adapter is what the desktop owns, and it only refers to the fake, so
  // the fake must outlive the program.
  struct Forward final : platform::AudioPort {
    phone::testing::FakeAudio& audio;
    explicit Forward(phone::testing::FakeAudio& a) : audio(a) {}
    std::unique_ptr<platform::AudioDevice> open(platform::AudioOpenError& why) override { return audio.open(why); }
  };
  PhoneLog log;
  phone::testing::FakeAudio audio;
  audio.with([](phone::testing::Sink& s) { s.level = 0.35; s.muted = false; });
  TempDir dir;
  platform::FakeShell shell;
  platform::Desktop desktop = shell_only_desktop(shell);
  desktop.edge.phone_audio = std::make_unique<Forward>(audio);
  app::ProgramOptions opts;
  opts.delayed_prebuild = false;
  // Declared after the fake audio, the folder and the shell, so it is destroyed before them.
  app::Program program(std::move(desktop), paths_in(dir), std::move(opts));
  kernel::ApplySteps none;
  std::uint16_t port = free_port();
  // The port has to be stored before access is turned on, since a running listener keeps the port
  // it started with.
  ASSERT_TRUE(prefs::save_prefs_with(program.handle(), [port](AppPrefs& a) { a.phonePort = port; }, none).ok());
  // Before the thread runs: the state it never read, and requests are lost.
  ASSERT_TRUE(call(program, "set_phone_enabled", R"({"on":true})").ok);
  std::string token = phone::phone_read_pairing(dir.path() / "local").token;
  auto send = [&](const std::string& method, const std::string& target) {
    return parse_answer(socket_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                                  token + "\r\n\r\n",
                                        std::chrono::seconds(30)));
  };
  // The sink is at 0.35, yet the level reads 0: the route reports what the volume thread last
  // read, and that thread has not started.
  EXPECT_EQ(send("GET", "/phone/volume").body, R"({"available":false,"level":0,"muted":false})");
  // The 200 says only that the request was received. This one has no effect, as the count of level
  // writes below shows.
  EXPECT_EQ(send("POST", "/phone/volume/set?level=60").status, 200);

  program.phone_volume().start();
  // The thread reads the sink in its own time, so the test polls. The sink's 0.35 is reported as
  // 35.
  ASSERT_TRUE(wait_for([&] { return send("GET", "/phone/volume").body == R"({"available":true,"level":35,"muted":false})"; }));
  EXPECT_EQ(audio.copy().level_writes, 0) << "the request made before the thread ran was lost";
  EXPECT_EQ(send("POST", "/phone/volume/set?level=60").status, 200);
  // The answer to the POST may come before the sink has changed, so the new level is polled for
  // too.
  ASSERT_TRUE(wait_for([&] { return send("GET", "/phone/volume").body == R"({"available":true,"level":60,"muted":false})"; }));
  EXPECT_EQ(send("POST", "/phone/volume/mute").status, 200);
  ASSERT_TRUE(wait_for([&] { return audio.copy().muted; }));
  // The thread writes its line after the sink has taken the change.
  EXPECT_TRUE(log.has("[volume] 手机：音量 60"));
  // Only this line needs a wait. The mute has reached the sink, so the same thread has finished
  // the volume request before it, log line included, but may not have written this one yet.
  EXPECT_TRUE(wait_for([&] { return log.has("[volume] 手机：静音 开"); }));
}

}  // namespace
}  // namespace tavix::testing

/*
 * Checks the way from network facts and preferences to the code a phone scans: which IPv4
 * addresses are usable, how they are ordered, which one leads, how the link is encoded and when
 * there is a code at all. FakeNet replaces the computer's route and adapters, so the results do
 * not depend on where the tests run. The address tests build a list from it and let
 * phone_pairing_host choose. The Status tests pass it with a filled PairingSources to
 * phone_pairing_info, whose result pairing_info_json turns into text. No listener runs: the
 * running port is just a number in the sources.
 */
#include "phone/pairing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"

namespace tavix::phone {
namespace {

// Starts with no route and no adapters, so a test sets only the facts it is about.
struct FakeNet : http::NetworkFacts {
  std::optional<std::string> route;
  std::vector<AdapterAddress> adapters;
  std::optional<std::string> default_route_ip() override { return route; }
  std::vector<AdapterAddress> adapter_addresses() override { return adapters; }
};

TEST(UsableAddress, Table) {
  for (const char* ok : {"10.144.144.132", "192.168.1.5", "172.20.0.1", "1.2.3.4", "240.0.0.1", "255.255.255.254",
                         "223.255.255.255", "169.253.1.1", "0.0.0.1", "126.0.0.1"})
    EXPECT_TRUE(is_usable_ipv4(ok)) << ok;
  // The first seven are well formed but in a refused range; most of the others fail on their form,
  // such as leading zeros, a sign or a wrong number of parts. Spaces are refused as well, so a
  // caller that accepts padded text has to trim it first.
  for (const char* bad : {"127.0.0.1", "127.255.0.9", "169.254.1.1", "224.0.0.1", "239.1.1.1", "255.255.255.255",
                          "0.0.0.0", "010.1.1.1", "1.2.3", "1.2.3.4.5", "1.2.3.256", "+1.2.3.4", " 1.2.3.4",
                          "1.2.3.4 ", "1..3.4", "1.2.3.", "", "a.b.c.d", "1.2.3.0004", "192.168.001.1", "::1"})
    EXPECT_FALSE(is_usable_ipv4(bad)) << bad;
}

TEST(AddressList, RouteAdapterFirstThenTheOthersInAdapterOrder) {
  FakeNet net;
  net.route = "192.168.1.5";
  // The route's adapter stands second on purpose, so the list has to move it to the front.
  // Loopback is dropped, which leaves two entries of three.
  net.adapters = {{"vEthernet", "172.20.0.1"}, {"wlan0", "192.168.1.5"}, {"lo", "127.0.0.1"}};
  auto list = lan_address_list(net);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ip, "192.168.1.5");
  EXPECT_EQ(list[0].label, "wlan0");
  EXPECT_TRUE(list[0].recommended);
  EXPECT_EQ(list[1].ip, "172.20.0.1");
  EXPECT_FALSE(list[1].recommended);
  EXPECT_EQ(phone_pairing_host("", list), "192.168.1.5");
}

TEST(AddressList, RouteNoAdapterReportsIsInsertedFirst) {
  FakeNet net;
  net.route = "169.254.7.7";  // link-local: the adapters' own entry is left out, the route's is not
  // eth1 has the route's own address but is filtered out as link-local, so the entry at the front
  // carries the label for the default route instead of the adapter's name.
  net.adapters = {{"eth0", "10.0.0.2"}, {"eth1", "169.254.7.7"}, {"eth2", "0.0.0.0"}};
  auto list = lan_address_list(net);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ip, "169.254.7.7");
  EXPECT_EQ(list[0].label, "默认路由");
  EXPECT_TRUE(list[0].recommended);
  EXPECT_EQ(list[1].ip, "10.0.0.2");
}

TEST(AddressList, SameAddressTwiceKeepsTheFirstLabel) {
  FakeNet net;
  // The padded copy of the first address must not add an entry of its own, so three adapters give
  // two entries.
  net.adapters = {{"br0", "10.1.1.1"}, {"eth0", " 10.1.1.1"}, {"eth1", "10.2.2.2"}};
  auto list = lan_address_list(net);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "br0");
  // The recommended mark belongs to the default route. Without a route no entry gets it, although
  // the first one still becomes the host.
  EXPECT_FALSE(list[0].recommended);
  EXPECT_EQ(phone_pairing_host("", list), "10.1.1.1") << "no route: the first entry";
}

TEST(AddressList, NoAdaptersNoRoute) {
  FakeNet net;
  EXPECT_TRUE(lan_address_list(net).empty());
  // With nothing to choose from the host is empty text, which is not an error.
  EXPECT_EQ(phone_pairing_host("", {}), "");
  EXPECT_EQ(phone_pairing_host("127.0.0.1", {}), "") << "an unusable preference is ignored";
  EXPECT_EQ(phone_pairing_host(" 10.0.0.9 ", {}), "10.0.0.9") << "a usable one wins, even unknown";
}

TEST(PairUri, EncodingAndOrder) {
  EXPECT_EQ(pair_uri_encode("DESK-1"), "DESK-1");
  // The encoding works on UTF-8 bytes: é is the two bytes C3 A9, and each becomes its own escape
  // with upper-case digits.
  EXPECT_EQ(pair_uri_encode("Café"), "Caf%C3%A9");
  EXPECT_EQ(pair_uri_encode("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(pair_uri_encode("https://tavixdock.app"), "https%3A%2F%2Ftavixdock.app");
  // Letters, digits and the four marks - . _ ~ stay as they are. The signs + & = must be escaped,
  // or a value could end early or be read differently inside the query.
  EXPECT_EQ(pair_uri_encode("-._~AZaz09+&="), "-._~AZaz09%2B%26%3D");
  EXPECT_EQ(pair_uri("10.0.0.9", 38890, "ab12", "DESK-1", "http://x.y:8/p"),
            "tavixdock://pair?host=10.0.0.9&port=38890&token=ab12&name=DESK-1&server=http%3A%2F%2Fx.y%3A8%2Fp");
}

class Status : public ::testing::Test {
 protected:
  FakeNet net;
  PairingSources src;
  // Sets up a state in which a code is given; each test then changes just what it is about.
  void SetUp() override {
    net.route = "192.168.1.5";
    net.adapters = {{"wlan0", "192.168.1.5"}};
    src.prefs.phoneEnabled = true;
    // Differs from the running port on purpose: the link must carry 38890, the port that is
    // listened on, and not the setting.
    src.prefs.phonePort = 0;
    src.prefs.serverUrl = "https://tavixdock.app";
    src.name = "DESK-1";
    src.token = std::string(64, 'a');
    src.paired_at = 1700000000;
    src.running_port = 38890;
    src.dir = "/home/u/.local/share/app.tavix.dock/phone.json";
  }
};

TEST_F(Status, CodeOnlyWhenAllFourHold) {
  auto info = phone_pairing_info(src, net);
  ASSERT_TRUE(info.qr.has_value());
  EXPECT_EQ(info.qr->text, "tavixdock://pair?host=192.168.1.5&port=38890&token=" + std::string(64, 'a') +
                               "&name=DESK-1&server=https%3A%2F%2Ftavixdock.app");
  // The side of a QR code is 17 plus 4 for each version, so it is odd and at least 21.
  EXPECT_EQ(info.qr->grid.size % 2, 1);
  EXPECT_GE(info.qr->grid.size, 21);
  EXPECT_EQ(info.qr->grid.modules.size(), static_cast<std::size_t>(info.qr->grid.size * info.qr->grid.size));

  // Each row breaks one of the four conditions and leaves the other three in place, so a missing
  // code can be put down to that one.
  struct Row {
    const char* what;
    std::function<void(PairingSources&, FakeNet&)> change;
  } rows[] = {
      {"listener down", [](PairingSources& s, FakeNet&) { s.running_port = 0; }},
      {"access off", [](PairingSources& s, FakeNet&) { s.prefs.phoneEnabled = false; }},
      {"no token", [](PairingSources& s, FakeNet&) { s.token.clear(); }},
      {"no address", [](PairingSources&, FakeNet& n) { n.route.reset(); n.adapters.clear(); }},
  };
  for (const auto& r : rows) {
    // Fresh copies for each row, so that one row's change does not carry over into the next.
    PairingSources s = src;
    FakeNet n = net;
    r.change(s, n);
    auto i = phone_pairing_info(s, n);
    EXPECT_FALSE(i.qr.has_value()) << r.what;
    // Only the code goes away: the token and the port are still reported as the sources have them.
    EXPECT_EQ(i.token, s.token) << r.what;
    EXPECT_EQ(i.port, s.running_port) << r.what;
  }
}

TEST_F(Status, ChosenAddressNoAdapterHasStillLeadsTheCode) {
  src.prefs.phoneHost = "10.0.0.9";
  auto info = phone_pairing_info(src, net);
  EXPECT_EQ(info.host, "10.0.0.9");
  ASSERT_TRUE(info.qr.has_value());
  EXPECT_EQ(info.qr->text.rfind("tavixdock://pair?host=10.0.0.9&port=38890&", 0), 0u);
}

TEST_F(Status, JsonKeysInOrder) {
  // Without a listener the code is null, so the whole record can be compared as exact text without
  // spelling out a grid.
  src.running_port = 0;
  src.prefs.phonePort = 5000;
  std::string j = pairing_info_json(phone_pairing_info(src, net));
  EXPECT_EQ(j, R"({"enabled":true,"port":0,"portSetting":5000,"addresses":[{"ip":"192.168.1.5","label":"wlan0",)"
               R"("recommended":true}],"host":"192.168.1.5","token":")" +
                   std::string(64, 'a') +
                   R"(","pairedAt":1700000000,"dir":"/home/u/.local/share/app.tavix.dock/phone.json","qr":null})");
  // The second pass has a code, and here only the size of its grid is checked.
  src.running_port = 38890;
  auto v = nlohmann::json::parse(pairing_info_json(phone_pairing_info(src, net)));
  EXPECT_EQ(static_cast<std::size_t>(v["qr"]["size"].get<int>() * v["qr"]["size"].get<int>()),
            v["qr"]["modules"].get<std::string>().size());
}

TEST(HostCheck, AcceptsUsableAndEmptyRefusesTheRestNamingTheTrimmedText) {
  EXPECT_EQ(*check_phone_host(" 10.144.144.132 "), "10.144.144.132");
  // Blank text is accepted and comes back empty, which stands for no chosen host.
  EXPECT_EQ(*check_phone_host("  "), "");
  for (const char* bad : {"127.0.0.1", "169.254.1.1", "224.0.0.1", "255.255.255.255", "0.0.0.0", "010.1.1.1",
                          "1.2.3"}) {
    // Padded with a space in front and a tab behind; the error has to name the address without
    // either.
    auto r = check_phone_host(std::string(" ") + bad + "\t");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("这不是一个能用的 IPv4 地址：") + bad);
  }
}


}  // namespace
}  // namespace tavix::phone

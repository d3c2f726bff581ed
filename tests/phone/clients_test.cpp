// The client table's pushes over real sockets: the exact frames, nothing
// without rows, and pushes, hellos, ends and stops at once (run under
// ThreadSanitizer with -DTAVIX_TSAN=ON).
#include "phone/clients.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "phone/session.h"
#include "phone/ws_client.h"
#include "phone/ws_frame.h"

namespace tavix::phone {
namespace {

using testing::client_frame;
using testing::PhoneEnd;
using namespace std::chrono_literals;

// A row whose writer is one end of a socket pair; the test reads the other.
struct Row {
  int server = -1;
  std::unique_ptr<PhoneEnd> phone;
  PhoneClient client;
  explicit Row(uint64_t id) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    server = sv[0];
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    phone = std::make_unique<PhoneEnd>(sv[1]);
    client.id = id;
    client.model = "m" + std::to_string(id);
    client.writer = PhoneWriter::over_dup_of(server, 2s).value();
  }
  ~Row() {
    ::close(server);
    ::close(phone->fd());
  }
};

TEST(PhoneClients, PushesWriteTheirExactFramesToEveryRow) {
  PhoneClients table;
  std::vector<std::unique_ptr<Row>> rows;
  for (uint64_t i = 1; i <= 3; ++i) {
    rows.push_back(std::make_unique<Row>(i));
    ASSERT_TRUE(table.add(rows.back()->client).added);
  }
  table.push_sites();
  table.push_media(R"({"state":4,"title":"曲"})");
  table.push_volume(R"({"level":35,"muted":false,"available":true})");
  table.push_volume("not an object");
  for (auto& r : rows) {
    EXPECT_EQ(r->phone->frame()->bytes, std::string("\x81\x0D", 2) + R"({"t":"sites"})");
    EXPECT_EQ(r->phone->frame()->payload, R"({"t":"media","now":{"state":4,"title":"曲"}})");
    auto vol = r->phone->frame();
    EXPECT_EQ(vol->bytes, std::string("\x81\x38", 2) + R"({"t":"volume","level":35,"muted":false,"available":true})");
    EXPECT_EQ(r->phone->frame()->payload, R"({"t":"volume",not an object})");
  }
  EXPECT_EQ(phone_volume_text("{}"), R"({"t":"volume",})");
  EXPECT_EQ(phone_volume_text("{"), R"({"t":"volume",{})");
}

TEST(PhoneClients, AChangeTellsEveryPhoneTheCountAndThePagesTheList) {
  std::vector<std::string> pages;
  PhoneClients table(PhoneClients::Deps{[&](std::string s) { pages.push_back(std::move(s)); }});
  table.changed();  // an empty table still tells the pages
  ASSERT_EQ(pages, std::vector<std::string>{"[]"});
  Row a(1), b(2);
  table.add(a.client);
  table.add(b.client);
  table.changed();
  EXPECT_EQ(a.phone->frame()->payload, R"({"count":2,"t":"clients"})");
  EXPECT_EQ(b.phone->frame()->payload, R"({"count":2,"t":"clients"})");
  EXPECT_EQ(pages.back(), phone_clients_list_json(table.snapshot()));
}

TEST(PhoneClients, WithoutRowsNothingIsSent) {
  PhoneClients table;
  Row r(1);  // never added
  table.push_sites();
  table.push_media("{}");
  table.push_volume("{}");
  EXPECT_FALSE(r.phone->frame(100ms));
  // A row that left is not written to either.
  table.add(r.client);
  table.remove(1);
  table.push_sites();
  EXPECT_FALSE(r.phone->frame(100ms));
}

TEST(PhoneClients, TheTableKeepsEightRowsAndOneRowPerClientId) {
  PhoneClients table;
  std::vector<std::unique_ptr<Row>> rows;
  for (uint64_t i = 1; i <= 9; ++i) {
    rows.push_back(std::make_unique<Row>(i));
    rows.back()->client.client_id = "id-" + std::to_string(i);
    EXPECT_EQ(table.add(rows.back()->client).added, i <= 8) << i;
  }
  EXPECT_EQ(table.count(), 8u);
  // A hello with the clientId of row 2: row 2 comes out, the last row takes
  // its place, the new row goes to the end.
  Row again(10);
  again.client.client_id = "id-2";
  auto added = table.add(again.client);
  ASSERT_TRUE(added.added);
  ASSERT_TRUE(added.replaced);
  EXPECT_EQ(added.replaced->id, 2u);
  std::vector<uint64_t> ids;
  for (const auto& c : table.snapshot()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 8, 3, 4, 5, 6, 7, 10}));
}

// Sessions come and go, pushes and stops run beside them; nothing may race,
// deadlock or break the lock order, and the table ends empty.
TEST(PhoneClients, PushesHellosEndsAndStopsAtOnce) {
  PhoneClients table(PhoneClients::Deps{[](std::string) {}});
  SessionOptions opt;
  opt.hello_timeout = 500ms;
  opt.registered_timeout = 500ms;
  opt.write_timeout = 500ms;
  opt.version = "1";
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 15; ++round) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        std::thread session([&, fd = sv[0]] {
          http::SocketStream s(fd, 500ms);
          phone_ws_session(table, opt, s, "ip", "key", {});
          ::close(fd);
        });
        PhoneEnd phone(sv[1]);
        std::string id = "00000000-0000-0000-0000-00000000000" + std::to_string(t % 3);
        (void)phone.send_text(R"({"model":"m","id":")" + id + R"("})");
        for (int i = 0; i < 3; ++i) (void)phone.frame(20ms);
        if (round % 2) (void)phone.send(client_frame(0x8, ""));
        ::shutdown(sv[1], SHUT_RDWR);
        session.join();
        ::close(sv[1]);
      }
    });
  }
  std::thread pusher([&] {
    while (!stop.load()) {
      table.push_sites();
      table.push_volume(R"({"level":1,"muted":false,"available":true})");
      table.push_media("{}");
      (void)table.snapshot();
    }
  });
  std::thread stopper([&] {
    while (!stop.load()) {
      table.shut_all();
      std::this_thread::sleep_for(3ms);
    }
  });
  for (auto& t : threads) t.join();
  stop.store(true);
  pusher.join();
  stopper.join();
  EXPECT_EQ(table.count(), 0u);
}

}  // namespace
}  // namespace tavix::phone

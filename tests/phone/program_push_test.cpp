// The program's own wiring of the pushes: an item saved through the page
// command reaches every connected phone as {"t":"sites"} (a job of the
// runtime, not the command's thread).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "phone/clients.h"
#include "phone/ws_client.h"
#include "support/test_program.h"

namespace tavix::phone {
namespace {

using namespace std::chrono_literals;

struct Connected {
  int server = -1;
  std::unique_ptr<testing::PhoneEnd> phone;
  explicit Connected(PhoneClients& table, uint64_t id) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    server = sv[0];
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    phone = std::make_unique<testing::PhoneEnd>(sv[1]);
    PhoneClient c;
    c.id = id;
    c.model = "test";
    c.writer = PhoneWriter::over_dup_of(server, 2s).value();
    EXPECT_TRUE(table.add(std::move(c)).added);
  }
  ~Connected() {
    ::close(server);
    ::close(phone->fd());
  }
};

TEST(PhonePushes, AnItemSavedReachesEveryPhone) {
  tavix::testing::ProgramRig rig;
  PhoneClients& table = rig.program->phone_clients();
  Connected a(table, 1), b(table, 2);
  auto saved = rig.call("save_item", R"({"item":{"name":"Alpha","url":"https://alpha.example/"}})");
  ASSERT_TRUE(saved.ok) << saved.json;
  for (Connected* c : {&a, &b}) {
    auto f = c->phone->frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload, R"({"t":"sites"})");
  }
  // Removing it is a change too.
  auto items = nlohmann::json::parse(rig.call("list_items").json);
  std::string id = items.back()["id"];
  ASSERT_TRUE(rig.call("delete_item", R"({"id":")" + id + R"("})").ok);
  EXPECT_EQ(a.phone->frame()->payload, R"({"t":"sites"})");
}

}  // namespace
}  // namespace tavix::phone

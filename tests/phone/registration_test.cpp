// The LAN address registration against the product server fixture with the
// real curl, on a clock that moves only as far as the test lets it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "phone/registration.h"
#include "records/prefs.h"
#include "support/product_server.h"

namespace tavix::phone {
namespace {
using tavix::testing::ProductServer;
using namespace std::chrono_literals;

// Sleeps advance it while the test's allowance lasts; past it a sleep only
// yields (a real millisecond), so the loop keeps checking its stop flag but
// its time stands still until the test allows more.
class GatedClock : public Clock {
 public:
  time_point now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lk(mu_);
      if (budget_ >= d) {
        budget_ -= d;
        now_ += d;
        return;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  void allow(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    budget_ += d;
  }
  // True once the allowance is spent (the loop waits on its clock).
  bool spent() {
    std::lock_guard lk(mu_);
    return budget_ < kRegistrationSlice;
  }
  std::chrono::nanoseconds elapsed() {
    std::lock_guard lk(mu_);
    return now_ - time_point{};
  }

 private:
  std::mutex mu_;
  time_point now_{};
  std::chrono::nanoseconds budget_{0};
};

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 30s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct Rig {
  ProductServer server;
  GatedClock clock;
  std::mutex mu;
  RegistrationInputs inputs;
  std::vector<std::string> lines;
  std::unique_ptr<Registration> reg;

  explicit Rig(bool gated = true) {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lk(mu);
      lines.emplace_back(line);
    });
    server.route("POST /api/device/address", {{"status", 204}});
    inputs = {true, server.url() + "/", "192.168.1.5"};
    RegistrationDeps d;
    d.version = "0.3.14";
    d.product_site = "https://product.invalid";
    d.read = [this] {
      std::lock_guard lk(mu);
      return inputs;
    };
    d.computer_name = [] { return std::string("desk-01"); };
    d.clock = gated ? &clock : nullptr;
    reg = std::make_unique<Registration>(std::move(d));
  }
  ~Rig() {
    reg.reset();
    set_log_sink(nullptr);
  }
  void set(RegistrationInputs in) {
    std::lock_guard lk(mu);
    inputs = std::move(in);
  }
  std::vector<std::string> log() {
    std::lock_guard lk(mu);
    return lines;
  }
  std::size_t posts() { return server.requests("/api/device/address").size(); }
  // Lets the loop's clock run `d` further and waits until it has.
  void run_for(std::chrono::nanoseconds d) {
    clock.allow(d);
    ASSERT_TRUE(eventually([&] { return clock.spent(); }));
  }
};

TEST(Registration, FirstPostRefreshAndNewHost) {
  Rig rig;
  ASSERT_TRUE(rig.server.ok());
  rig.reg->started(38890, kToken);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 1; }));
  auto req = rig.server.requests("/api/device/address")[0];
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  const std::string key = sha256_hex(kToken);
  EXPECT_EQ(req["body"], R"({"host":"192.168.1.5","key":")" + key +
                             R"(","name":"desk-01","port":38890,"version":"0.3.14"})");
  // The trailing "/" of the preference is gone: one "/" before api.
  EXPECT_EQ(req["path"], "/api/device/address");
  ASSERT_TRUE(eventually([&] { return rig.log().size() == 1; }));
  EXPECT_EQ(rig.log()[0], "[phone] 已登记局域网地址 192.168.1.5:38890 -> " + rig.server.url());

  // Unchanged: nothing until 300 s after the post, then a refresh without
  // a log line.
  rig.run_for(270s);
  EXPECT_EQ(rig.posts(), 1u);
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 2; }));
  EXPECT_GE(rig.clock.elapsed(), 300s);
  EXPECT_EQ(rig.log().size(), 1u);

  // A new address goes out at the next pass, with its line.
  rig.set({true, rig.server.url(), "10.0.0.7"});
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 3; }));
  EXPECT_NE(rig.server.requests("/api/device/address")[2]["body"].get<std::string>().find(R"("host":"10.0.0.7")"),
            std::string::npos);
  ASSERT_TRUE(eventually([&] { return rig.log().size() == 2; }));
  EXPECT_EQ(rig.log()[1], "[phone] 已登记局域网地址 10.0.0.7:38890 -> " + rig.server.url());
  rig.reg->stopped();
}

TEST(Registration, FailuresAreLoggedAndRetriedEveryPass) {
  Rig rig;
  rig.server.route("POST /api/device/address", {{"status", 404}, {"body", "no"}});
  rig.reg->started(38890, kToken);
  ASSERT_TRUE(eventually([&] { return rig.log().size() == 1; }));
  EXPECT_EQ(rig.log()[0].rfind("[phone] 登记局域网地址失败：请求失败（curl 22）", 0), 0u) << rig.log()[0];
  EXPECT_NE(rig.log()[0].find("404"), std::string::npos) << "curl's own note";
  // Nothing registered yet: the next pass tries again.
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 2; }));

  // A refused port: curl's code 7, tried again too.
  rig.server.stop();
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.log().size() == 3; }));
  EXPECT_EQ(rig.log()[2].rfind("[phone] 登记局域网地址失败：请求失败（curl 7）", 0), 0u) << rig.log()[2];
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.log().size() == 4; }));
}

TEST(Registration, NoRequestWithoutHostOrServer) {
  Rig rig;
  rig.set({true, rig.server.url(), ""});
  rig.reg->started(38890, kToken);
  rig.run_for(60s);
  rig.set({true, "  / ", "192.168.1.5"});
  rig.run_for(60s);
  EXPECT_EQ(rig.posts(), 0u);
  EXPECT_TRUE(rig.log().empty());
  // Both there: the next pass posts.
  rig.set({true, rig.server.url(), "192.168.1.5"});
  rig.run_for(30s);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 1; }));
}

TEST(Registration, PhoneAccessOffEndsTheLoop) {
  Rig rig;
  rig.set({false, rig.server.url(), "192.168.1.5"});
  rig.reg->started(38890, kToken);
  // It ends by itself, without a wait on its clock and without a request.
  ASSERT_TRUE(eventually([&] { return !rig.reg->active(); }));
  EXPECT_EQ(rig.clock.elapsed(), 0s);
  EXPECT_EQ(rig.posts(), 0u);
}

TEST(Registration, StopEndsAnIdleLoopWithinASlice) {
  Rig rig(false);  // the real clock: the loop sleeps its 500 ms slices
  rig.reg->started(38890, kToken);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  rig.reg->stopped();
  ASSERT_TRUE(eventually([&] { return !rig.reg->active(); }));
  // A loop that waited out its pass would take 30 s; a slice is 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(rig.posts(), 1u);
}

TEST(Registration, ARestartedListenerRegistersUnderItsNewKey) {
  Rig rig;
  rig.reg->started(38890, kToken);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 1; }));
  rig.reg->stopped();
  std::string other(64, 'f');
  rig.reg->started(38891, other);
  ASSERT_TRUE(eventually([&] { return rig.posts() == 2; }));
  auto body = nlohmann::json::parse(rig.server.requests("/api/device/address")[1]["body"].get<std::string>());
  EXPECT_EQ(body["key"], sha256_hex(other));
  EXPECT_EQ(body["port"], 38891);
}

TEST(RegistrationParts, DigestServerArgs) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(registration_server("  https://r.example.com///  ", "https://p"), "https://r.example.com");
  EXPECT_EQ(registration_server("", "https://p"), "");
  EXPECT_EQ(registration_server(kProductSiteUrl, "http://127.0.0.1:5"), "http://127.0.0.1:5");
  EXPECT_EQ(registration_args("https://r"),
            (std::vector<std::string>{"-s", "-S", "--fail", "--connect-timeout", "5", "--max-time", "10", "-X", "POST",
                                      "-H", "Content-Type: application/json", "--data-binary", "@-",
                                      "https://r/api/device/address"}));
  // A curl that cannot start.
  auto st = phone_register_address([](const std::vector<std::string>&, std::string_view) {
    ChildRun r;
    r.start_error = "No such file or directory";
    return r;
  }, "https://r", "k", "h", 1, "n", "v");
  EXPECT_EQ(st.error(), "无法运行 curl：No such file or directory");
}

}  // namespace
}  // namespace tavix::phone

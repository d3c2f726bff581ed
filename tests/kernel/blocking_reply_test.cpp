// Page commands whose work runs on the blocking pool: the work's result
// answers once, from a thread that is not the pool's job, and a job the pool
// cannot take answers the one refusal text.
#include "kernel/blocking_reply.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace tavix::kernel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Answers {
  std::mutex mu;
  std::vector<std::pair<bool, std::string>> got;
  std::promise<void> first;
  Reply reply() {
    return Reply("test_command", [this](bool ok, std::string text) {
      std::lock_guard lk(mu);
      got.emplace_back(ok, std::move(text));
      if (got.size() == 1) first.set_value();
    });
  }
};

TEST(AnswerFromBlocking, ResultAnswersOnceAfterTheJob) {
  platform::TaskRuntime rt;
  Answers a;
  auto answered = a.first.get_future();
  CallContext c;
  c.app.runtime = &rt;
  std::thread::id job_thread;
  {
    Reply reply = a.reply();
    answer_from_blocking(c, reply, [&job_thread]() -> Result<json> {
      job_thread = std::this_thread::get_id();
      return json{{"n", 1}};
    });
    answer_from_blocking(c, a.reply(), []() -> Result<json> { return err("no such item"); });
  }
  ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
  // Both replies answered; each exactly once.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lk(a.mu);
      if (a.got.size() >= 2) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  std::lock_guard lk(a.mu);
  ASSERT_EQ(a.got.size(), 2u);
  std::vector<std::pair<bool, std::string>> want = {{true, R"({"n":1})"}, {false, R"("no such item")"}};
  std::sort(a.got.begin(), a.got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(a.got, want);
  EXPECT_NE(job_thread, std::this_thread::get_id());
}

TEST(AnswerFromBlocking, WithoutAPoolTheWorkNeverRunsAndTheRefusalAnswers) {
  Answers a;
  CallContext c;  // no runtime
  bool ran = false;
  answer_from_blocking(c, a.reply(), [&ran]() -> Result<json> {
    ran = true;
    return json(nullptr);
  });
  EXPECT_FALSE(ran);
  std::lock_guard lk(a.mu);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0], (std::pair<bool, std::string>{false, R"("the program is ending")"}));
}

}  // namespace
}  // namespace tavix::kernel

// One answer per request: the first call wins, a repeat is dropped and
// reported, and a request dropped unanswered gets the fallback, once.
#include "core/answer_once.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tavix {
namespace {

struct Sent {
  std::vector<std::string> answers;
  int repeats = 0;
  AnswerOnce<std::string> make() {
    return AnswerOnce<std::string>([this](std::string s) { answers.push_back(std::move(s)); },
                                   [](const std::function<void(std::string)>& send) { send("fallback"); },
                                   [this] { ++repeats; });
  }
};

TEST(AnswerOnce, FirstAnswerWinsAcrossCopies) {
  Sent sent;
  {
    auto a = sent.make();
    auto copy = a;
    EXPECT_TRUE(a("first"));
    EXPECT_FALSE(copy("second"));
    EXPECT_TRUE(copy.answered());
  }
  EXPECT_EQ(sent.answers, std::vector<std::string>{"first"});  // no fallback after an answer
  EXPECT_EQ(sent.repeats, 1);
}

TEST(AnswerOnce, DroppedUnansweredGetsTheFallbackOnce) {
  Sent sent;
  {
    auto a = sent.make();
    auto copy = a;
    (void)a;
  }
  EXPECT_EQ(sent.answers, std::vector<std::string>{"fallback"});
  AnswerOnce<std::string> empty;  // no request behind it: nothing to answer
  EXPECT_FALSE(empty("x"));
}

TEST(AnswerOnce, RacingAnswersReachTheSinkOnce) {
  std::atomic<int> sent{0};
  {
    AnswerOnce<int> a([&](int) { ++sent; });
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) ts.emplace_back([a, i] { (void)a(i); });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(sent.load(), 1);
}

}  // namespace
}  // namespace tavix

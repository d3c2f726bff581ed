// What a click on an item leads to, on fake roads: the road by exact kind,
// the guard that keeps a second click from a second start, the wait limits,
// and the documentation addresses.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "sites/module/opening.h"

namespace tavix::sites {
namespace {
using namespace std::chrono_literals;

struct Roads {
  std::map<std::string, Item> items;
  std::vector<std::string> calls;
  std::optional<std::string> up;           // service_url's answer
  Status start_answer;
  Result<std::string> wait_answer = std::string("http://127.0.0.1:5173/");
  // Runs inside wait_ready, while the first open is still in progress, which lets a test click
  // again at that moment.
  std::function<void()> during_wait;
  bool throw_in_start = false;
  Status click_answer;
  // Stays empty unless wait_ready was reached, so a skipped wait can't pass for a zero limit.
  std::optional<std::chrono::seconds> limit;
  // Outlives each open() call, so a claim left behind by one attempt would be seen by the next.
  OpeningItems opening;

  Item& add(std::string id, std::string kind) {
    Item it;
    it.id = id;
    it.name = "n-" + id;
    it.kind = std::move(kind);
    it.url = "https://site/" + id;
    return items[id] = it;
  }
  OpenRoads roads() {
    OpenRoads r;
    r.find_item = [this](const std::string& id) -> std::optional<Item> {
      auto it = items.find(id);
      if (it == items.end()) return std::nullopt;
      return it->second;
    };
    r.open_window = [this](const std::string& url, const Item& item) -> Result<std::string> {
      calls.push_back("open " + url + " " + item.name + " " + item.id);
      return std::string("site-label");
    };
    // Not recorded in calls, so the expected lists hold only starts, waits, clicks and opened
    // windows.
    r.service_url = [this](const std::string&) { return up; };
    r.start = [this](const std::string& id) -> Status {
      calls.push_back("start " + id);
      // Thrown after the call is recorded, in place of a returned error, to reach the exception
      // path of open_item_by_id.
      if (throw_in_start) throw std::runtime_error("dropped");
      return start_answer;
    };
    r.wait_ready = [this](const std::string& id, std::chrono::seconds l) {
      calls.push_back("wait " + id);
      limit = l;
      if (during_wait) during_wait();
      return wait_answer;
    };
    r.click_indicator = [this](const std::string& id) {
      calls.push_back("click " + id);
      return click_answer;
    };
    return r;
  }
  Result<std::string> open(const std::string& id) { return open_item_by_id(roads(), opening, id); }
};

TEST(Opening, TheRoadIsChosenByTheExactKindText) {
  struct Case {
    const char* kind;
    std::vector<std::string> calls;
    std::string answer;
  } cases[] = {
      {"website", {"open https://site/a n-a a"}, "site-label"},
      {"Website", {"open https://site/a n-a a"}, "site-label"},
      {"", {"open https://site/a n-a a"}, "site-label"},
      {"Local", {"open https://site/a n-a a"}, "site-label"},
      {"indicator", {"click a"}, ""},
      {"local", {"start a", "wait a", "open http://127.0.0.1:5173/ n-a a"}, "site-label"},
      {"remote", {"start a", "wait a", "open http://127.0.0.1:5173/ n-a a"}, "site-label"},
      {"extension", {"start a", "wait a", "open http://127.0.0.1:5173/ n-a a"}, "site-label"},
  };
  for (const auto& c : cases) {
    Roads r;
    r.add("a", c.kind);
    auto got = r.open("a");
    ASSERT_TRUE(got.ok()) << c.kind;
    EXPECT_EQ(got.value(), c.answer) << c.kind;
    EXPECT_EQ(r.calls, c.calls) << c.kind;
  }
  Roads r;
  EXPECT_EQ(r.open("missing").error(), "图标不存在");
}

TEST(Opening, ServicesWaitByKindAndAServiceThatIsUpOpensAtOnce) {
  // An extension gets 180 seconds, the other two service kinds 45.
  for (auto [kind, limit] : {std::pair{"extension", 180s}, std::pair{"local", 45s}, std::pair{"remote", 45s}}) {
    Roads r;
    r.add("a", kind);
    ASSERT_TRUE(r.open("a").ok());
    EXPECT_EQ(r.limit, limit) << kind;
  }
  Roads r;
  r.add("a", "local");
  // With an address already known, start and wait are both skipped and that address is opened in
  // place of the item's url.
  r.up = "http://127.0.0.1:8000/";
  ASSERT_TRUE(r.open("a").ok());
  EXPECT_EQ(r.calls, std::vector<std::string>{"open http://127.0.0.1:8000/ n-a a"});
  EXPECT_FALSE(r.opening.holds("a"));
}

TEST(Opening, ASecondClickDuringTheWaitAnswersEmptyAndStartsNothing) {
  Roads r;
  r.add("a", "local");
  std::optional<Result<std::string>> second;
  // The second open runs nested on the same thread, so the overlap needs no timing. It must return
  // before its own wait, or this callback would call itself without end.
  r.during_wait = [&] { second = r.open("a"); };
  ASSERT_TRUE(r.open("a").ok());
  // An empty optional would mean that the nested click never ran; its answer is a success with no
  // label, not an error.
  ASSERT_TRUE(second && second->ok());
  EXPECT_EQ(second->value(), "");
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "start a"), 1);
  EXPECT_FALSE(r.opening.holds("a"));
}

TEST(Opening, EveryFailureLeavesTheItemClaimable) {
  struct Case {
    const char* name;
    Status start;
    // Only the timeout row depends on this value; in the other two the attempt ends at start,
    // before any wait.
    Result<std::string> wait;
    bool throws;
    std::string error;
  } cases[] = {
      {"start fails", Error{"无法启动"}, std::string("x"), false, "无法启动"},
      {"wait times out", Status{}, Error{"等待服务启动超时（45 秒）"}, false, "等待服务启动超时（45 秒）"},
      {"task dropped", Status{}, std::string("x"), true, "the task failed: dropped"},
  };
  for (auto& c : cases) {
    Roads r;
    r.add("a", "local");
    r.start_answer = c.start;
    r.wait_answer = c.wait;
    r.throw_in_start = c.throws;
    auto got = r.open("a");
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name;
    EXPECT_FALSE(r.opening.holds("a")) << c.name;
    // Resets the fakes but keeps the same opening object, so the retry succeeds only if the failed
    // attempt gave up its claim.
    r.start_answer = {};
    r.wait_answer = std::string("http://127.0.0.1:1/");
    r.throw_in_start = false;
    EXPECT_TRUE(r.open("a").ok()) << c.name;  // a new attempt starts
  }
}

TEST(Opening, AnIndicatorClickPassesItsError) {
  Roads r;
  r.add("i", "indicator");
  // A successful click answers with an empty string, so the error text is what tells a failed
  // click apart.
  r.click_answer = Error{"指示器未运行"};
  EXPECT_EQ(r.open("i").error(), "指示器未运行");
}

// The flag adds "en/" ahead of the "#/" part. Page names match exactly, so "Website" is refused,
// and the refused name is appended to the message; an empty name leaves it ending at the colon.
TEST(Opening, DocumentationAddresses) {
  EXPECT_EQ(doc_address("website", false).value(), "https://tavixdock.app/document/#/website");
  EXPECT_EQ(doc_address("indicator", true).value(), "https://tavixdock.app/document/en/#/indicator");
  EXPECT_EQ(doc_address("Website", true).error(), "未知的文档页面：Website");
  EXPECT_EQ(doc_address("", false).error(), "未知的文档页面：");
}

}  // namespace
}  // namespace tavix::sites

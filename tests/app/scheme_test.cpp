// Custom-scheme requests: answered on the blocking pool, exactly once.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "support/test_program.h"

namespace tavix::app {
namespace {

using platform::SchemeRequest;
using platform::SchemeResponder;
using platform::SchemeResponse;

SchemeRequest request(std::string scheme, std::string uri) {
  SchemeRequest r;
  r.scheme = std::move(scheme);
  r.uri = std::move(uri);
  return r;
}

// Gathers the answers that pool threads hand back. The responder captures this object by pointer,
// so it has to outlive each call made through it.
struct Responses {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SchemeResponse> got;
  std::vector<std::string> threads;
  SchemeResponder responder() {
    return [this](SchemeResponse r) {
      std::lock_guard lk(mu);
      got.push_back(std::move(r));
      // Pushed under the same lock as the response, so once wait() has seen n responses, n thread
      // names are there too.
      threads.push_back(platform::current_thread_name());
      cv.notify_all();
    };
  }
  std::vector<SchemeResponse> wait(size_t n) {
    std::unique_lock lk(mu);
    // On a timeout this returns whatever has come, so callers check the size themselves.
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

TEST(SchemeTest, SchemesWithoutAModuleAnswerNotFound) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  auto app = tavix::testing::rows_program(shell, dir, {});
  Responses r;
  app->serve_scheme(request("tavixfile", "tavixfile://localhost/C:/a.png"), r.responder());
  app->serve_scheme(request("tavixthumb", "tavixthumb://localhost/x"), r.responder());
  auto got = r.wait(2);
  ASSERT_EQ(got.size(), 2u);
  for (auto& g : got) EXPECT_EQ(g.status, 404);
  // rfind with position 0 is a prefix test: a name such as "dock-blocking-3" gives 0, a name
  // without the prefix gives npos.
  for (auto& t : r.threads) EXPECT_EQ(t.rfind("dock-blocking-", 0), 0u) << t;
}

TEST(SchemeTest, ResponderErrorsStillAnswerOnce) {
  platform::FakeShell shell;
  tavix::testing::TempDir dir;
  ProgramOptions o;
  o.install = [](kernel::Wiring& w) {
    w.schemes.file = [](const kernel::AppHandle&, const SchemeRequest& req) -> SchemeResponse {
      if (req.uri == "boom") throw std::runtime_error("boom");
      return SchemeResponse{206, "Partial Content", {}, "abc"};
    };
  };
  auto app = tavix::testing::rows_program(shell, dir, std::move(o));
  Responses r;
  app->serve_scheme(request("tavixfile", "boom"), r.responder());
  app->serve_scheme(request("tavixfile", "ok"), r.responder());
  auto got = r.wait(2);
  app.reset();  // joins the pools: no late second answer can follow
  // Looks at r.got, not the earlier copy, since a duplicate answer may have come after wait()
  // returned and would make the size 3.
  ASSERT_EQ(r.got.size(), 2u);
  int statuses = got[0].status + got[1].status;
  // The two requests may finish in either order, so the sum is compared instead of each position.
  EXPECT_EQ(statuses, 500 + 206);
}

}  // namespace
}  // namespace tavix::app

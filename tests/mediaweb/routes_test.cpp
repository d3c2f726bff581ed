// The media web app's route table, walked row by row: where each answer
// runs and which request may bring a body, as the server's rules said
// before the table existed.
#include <gtest/gtest.h>

#include <string>

#include "http/request_util.h"
#include "mediaweb/router.h"
#include "support/route_rows.h"

namespace tavix::testing {
namespace {

// The listings (a scan), the thumbnails (a thumbnailer) and the logins (a
// derivation, a pause) never run on a loop; the pages, scripts and files
// do. No row is taken by an earlier one, and the exported rules are the
// rows' own.
TEST(MediaRouteTable, EveryRowRunsWhereTheServersRuleSaid) {
  auto old_at_once = [](const http::HttpRequest& r) {
    if (r.method != "GET") return false;
    auto seg = http::path_segments(r.path);
    return seg.empty() || (seg[0] != "api" && seg[0] != "t");
  };
  const auto rows = mediaweb::media_route_rows();
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    http::HttpRequest req = sample_request(rows[i]);
    const std::string what = req.method + " " + req.path;
    EXPECT_EQ(answering_row(rows, req), i) << what << " is taken by an earlier row";
    EXPECT_EQ(rows[i].runs == http::Runs::AtOnce, old_at_once(req)) << what;
    EXPECT_NE(rows[i].runs, http::Runs::LongLived) << what;
    EXPECT_EQ(mediaweb::media_answers_at_once(req), rows[i].runs == http::Runs::AtOnce) << what;
    EXPECT_EQ(mediaweb::media_body_limit(req), rows[i].max_body) << what;
  }
}

// Only the login form brings a body: room for the longest password (512
// bytes of UTF-8, three bytes each when percent-encoded), and not much more.
TEST(MediaRouteTable, OnlyTheLoginFormBringsABody) {
  struct Row {
    const char* method;
    const char* target;
    bool body;
  };
  const Row rows[] = {{"POST", "/login", true},   {"POST", "//login/", true}, {"POST", "/logout", false},
                      {"GET", "/login", false},   {"POST", "/", false},       {"POST", "/api/items", false},
                      {"PUT", "/login", false},   {"POST", "/Login", false}};
  for (const Row& r : rows) {
    http::HttpRequest head;
    head.method = r.method;
    head.path = r.target;
    const std::size_t limit = mediaweb::media_body_limit(head);
    if (!r.body) {
      EXPECT_EQ(limit, 0u) << r.method << " " << r.target;
      continue;
    }
    EXPECT_GE(limit, std::string("password=").size() + 3 * 512) << r.target;
    EXPECT_LE(limit, 16u * 1024) << r.target;
  }
}

TEST(MediaRouteTable, WhatWaitsIsNeverOnTheLoopHoweverTheAddressIsWritten) {
  struct Row {
    const char* method;
    const char* target;
    bool at_once;
  };
  const Row rows[] = {{"GET", "/", true},
                      {"GET", "/m/0/a.jpg", true},
                      {"GET", "//m/0/", true},
                      {"GET", "/app/i18n", true},
                      {"GET", "/t/0/a.jpg", false},
                      {"GET", "/%74/0/a.jpg", false},
                      {"GET", "//api/items", false},
                      {"GET", "/api/%73tate", false},
                      {"POST", "/login", false},
                      {"POST", "/logout", false}};
  for (const Row& r : rows) {
    http::HttpRequest req;
    req.method = r.method;
    req.path = r.target;
    EXPECT_EQ(mediaweb::media_answers_at_once(req), r.at_once) << r.method << " " << r.target;
  }
}

}  // namespace
}  // namespace tavix::testing

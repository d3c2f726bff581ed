/*
 * Pins the exact addresses and JSON text built for the media web pages, so a change in escaping,
 * key order or field set fails here.
 */
#include "medialib/web_forms.h"

#include <gtest/gtest.h>

namespace tavix::medialib {
namespace {

TEST(MediaWebForms, AddressesEncodeEachPiece) {
  EXPECT_EQ(encode_path_segment("a b-._~Z9"), "a%20b-._~Z9");
  EXPECT_EQ(encode_path_segment("中"), "%E4%B8%AD");
  EXPECT_EQ(encode_path_segment("%/?#+"), "%25%2F%3F%23%2B");
  // The slash survives because each piece is encoded on its own; as one segment the path would
  // carry %2F instead.
  EXPECT_EQ(media_url(0, "2024/a b.jpg"), "/m/0/2024/a%20b.jpg");
  EXPECT_EQ(thumb_url(0, "2024/a b.jpg", 1700000000), "/t/0/2024/a%20b.jpg?v=1700000000");
  EXPECT_EQ(media_url(3, "a//b.jpg"), "/m/3/a//b.jpg");  // empty pieces kept
}

TEST(MediaWebForms, NoLocalPathAndKeysInOrder) {
  MediaPage page;
  page.roots = {{0, "照片", "/home/me/Pictures", 2}};
  // The last value is the local path; the exact texts expected below leave no room for it.
  page.items = {{0, "x/中.jpg", "中.jpg", "image", 12, 34, "/home/me/Pictures/x/中.jpg"}};
  // Unlike the single item listed, so a total counted from the items would fail.
  page.total = 2;
  page.offset = 1;
  page.truncated = true;
  page.scannedAt = 99;
  EXPECT_EQ(web_roots_json(page.roots).dump(), R"([{"count":2,"index":0,"name":"照片"}])");
  EXPECT_EQ(web_items_json(page.items).dump(),
            R"([{"kind":"image","mtime":34,"name":"中.jpg","rel":"x/中.jpg","root":0,"size":12,)"
            R"("thumb":"/t/0/x/%E4%B8%AD.jpg?v=34","url":"/m/0/x/%E4%B8%AD.jpg"}])");
  EXPECT_EQ(web_items_body(page).dump(),
            R"({"items":)" + web_items_json(page.items).dump() + R"(,"offset":1,"roots":)" +
                web_roots_json(page.roots).dump() + R"(,"scannedAt":99,"total":2,"truncated":true})");
  // The same page, without its items and offset.
  EXPECT_EQ(web_state_body(page).dump(),
            R"({"roots":)" + web_roots_json(page.roots).dump() + R"(,"scannedAt":99,"total":2,"truncated":true})");
}

}  // namespace
}  // namespace tavix::medialib

// media_library through the program's own dispatcher and blocking pool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "medialib/tree.h"
#include "prefs/prefs_file.h"
#include "records/prefs.h"
#include "support/test_program.h"

namespace tavix::medialib {
namespace {

using medialib::testing::put_file;
using nlohmann::json;

TEST(MediaLibraryCommand, PagesFromThePreferencesRoots) {
  tavix::testing::ProgramRig rig;
  auto media = rig.dir / "media";
  // Times 100, 101 and 102 against 50 for the video put the newest first: p2, p1, p0, then v.webm.
  // The offsets below count on that order.
  for (int i = 0; i < 3; ++i) put_file(media / "a" / ("p" + std::to_string(i) + ".jpg"), 100 + i, 7);
  put_file(media / "b" / "v.webm", 50, 9);
  AppPrefs p = default_prefs();
  p.mediaRoots = {{"Pics", (media / "a").string() + "/"}, {"", (media / "b").string()}};
  // The command takes its roots from the preferences file, so it has to be written before the
  // first call.
  ASSERT_TRUE(prefs::write_prefs(rig.config(), p).ok());

  auto a = rig.call("media_library", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  json page = json::parse(a.json);
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["offset"], 0);
  EXPECT_EQ(page["truncated"], false);
  ASSERT_EQ(page["roots"].size(), 2u);
  EXPECT_EQ(page["roots"][1]["name"], "b");  // named by its folder when blank
  EXPECT_EQ(page["roots"][1]["count"], 1);
  // Keys in the record's order, and the item's local path.
  EXPECT_NE(a.json.find(R"("items":[{"root":0,"rel":"p2.jpg","name":"p2.jpg","kind":"image","size":7,"mtime":102,"path":")" +
                        (media / "a" / "p2.jpg").string() + R"("})"),
            std::string::npos)
      << a.json;
  // Searched in the raw text, since json::parse sorts an object's keys and would hide their order.
  EXPECT_EQ(a.json.find(R"({"roots":[{"index":0,"name":"Pics",)"), 0u);

  auto filtered = json::parse(rig.call("media_library", R"({"root":1,"offset":0,"limit":120,"force":true})").json);
  EXPECT_EQ(filtered["total"], 1);
  EXPECT_EQ(filtered["items"][0]["kind"], "video");

  // null root: the whole library.
  auto all = json::parse(rig.call("media_library", R"({"root":null,"offset":3,"limit":0})").json);
  // The total ignores paging: offset 3 skips the three pictures, and limit 0 still yields one
  // item, the video.
  EXPECT_EQ(all["total"], 4);
  ASSERT_EQ(all["items"].size(), 1u);
  EXPECT_EQ(all["items"][0]["name"], "v.webm");

  // A value of the wrong type, a negative root or a fractional limit fails the whole call; none is
  // converted or replaced by a default.
  for (const char* bad : {R"({"force":"yes"})", R"({"root":-1})", R"({"offset":"3"})", R"({"limit":1.5})"}) {
    EXPECT_FALSE(rig.call("media_library", bad).ok) << bad;
  }
}

}  // namespace
}  // namespace tavix::medialib

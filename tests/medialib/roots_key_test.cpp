#include "medialib/roots.h"

#include <gtest/gtest.h>

#include "prefs/sanitize.h"
#include "records/prefs.h"

namespace tavix::medialib {
namespace {

// One table for the key and for the preferences' cleaning, which keeps the
// first of two roots with one key: letter case is kept (two folders here),
// trailing separators are not.
TEST(MediaRootKey, CaseKeptTrailingSeparatorsGone) {
  struct Case {
    const char* first;
    const char* second;
    bool one_root;
  } cases[] = {
      {"/Photos/", "/photos", false},
      {"/Photos/", "/Photos", true},
      {"/srv/A", "/srv/a", false},
      {"/srv/A", "/srv/A//", true},
      {"/srv/A", "/srv/A\\", false},  // a backslash is part of a name
      {"/srv//A", "/srv/A", false},  // separators inside are compared as written
      {"/Ä", "/ä", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_root_key(c.first) == media_root_key(c.second), c.one_root) << c.first << " " << c.second;
    AppPrefs p = default_prefs();
    p.mediaRoots = {{"", c.first}, {"", c.second}};
    auto kept = prefs::sanitize_prefs(p).mediaRoots;
    ASSERT_EQ(kept.size(), c.one_root ? 1u : 2u) << c.first << " " << c.second;
    EXPECT_EQ(kept[0].path, c.first);  // stored as written, trailing "/" and all
  }
  EXPECT_EQ(media_root_key("/Photos/"), "/Photos");
  EXPECT_EQ(media_root_key("///"), "");
}

TEST(MediaRootKey, KeyOfAListJoinsWithLineFeedsNamesIgnored) {
  EXPECT_EQ(roots_key({{"x", "/a/"}, {"y", "/B"}}), "/a\n/B");
  EXPECT_EQ(roots_key({{"other", "/a"}, {"names", "/B/"}}), roots_key({{"x", "/a/"}, {"y", "/B"}}));
  EXPECT_NE(roots_key({{"", "/B"}, {"", "/a"}}), roots_key({{"", "/a"}, {"", "/B"}}));
  EXPECT_EQ(roots_key({}), "");
}

}  // namespace
}  // namespace tavix::medialib

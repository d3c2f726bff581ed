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

// One key per list of folders: the same folders in the same order, names
// and trailing "/" aside, share it; no other list does.
TEST(MediaRootKey, KeyOfAListNamesIgnoredNoTwoListsAlike) {
  using Roots = std::vector<MediaRoot>;
  EXPECT_EQ(roots_key({{"other", "/a"}, {"names", "/B/"}}), roots_key({{"x", "/a/"}, {"y", "/B"}}));
  EXPECT_EQ(roots_key({{"", "/"}}), roots_key({{"", "//"}}));
  const std::pair<Roots, Roots> different[] = {
      {{{"", "/B"}, {"", "/a"}}, {{"", "/a"}, {"", "/B"}}},  // order
      {{}, {{"", "/"}}},                                    // the whole file system is a folder too
      {{{"", "/a\n/b"}}, {{"", "/a"}, {"", "/b"}}},          // a line feed inside a name
      {{{"", "/a"}}, {{"", "/a"}, {"", "/"}}},
  };
  for (const auto& [one, other] : different) EXPECT_NE(roots_key(one), roots_key(other));
}

}  // namespace
}  // namespace tavix::medialib

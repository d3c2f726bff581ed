// mediaweb.json on disk: the bytes the record gives, private, in a private
// folder, over a file that was readable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fileio.h"
#include "mediaweb/auth.h"
#include "support/temp_dir.h"

namespace tavix::mediaweb {
namespace {

TEST(MediaAuthFile, SavedPrettyInKeyOrderAndPrivate) {
  testing::TempDir dir;
  const auto local = dir.path() / "local";
  const auto file = local / kAuthFile;
  const StoredAuth a{"c2FsdHNhbHRzYWx0c2FsdA==", "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g=", 19456, 2, 1};
  ASSERT_TRUE(save_media_auth(file, a).ok());
  EXPECT_EQ(read_file(file).bytes,
            "{\n  \"salt\": \"c2FsdHNhbHRzYWx0c2FsdA==\",\n  \"hash\": "
            "\"aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g=\",\n  \"m\": 19456,\n  \"t\": 2,\n  \"p\": 1\n}");
  EXPECT_EQ(tavix::testing::file_mode(file), 0600u);
  EXPECT_EQ(tavix::testing::file_mode(local), 0700u);
  EXPECT_EQ(load_media_auth(file), a);

  ASSERT_TRUE(write_file_atomic(file, "{}", {.fsync = false, .mode = 0644}).ok());
  const StoredAuth other{"b3RoZXI=", "b3RoZXI=", 8, 1, 1};
  ASSERT_TRUE(save_media_auth(file, other).ok());
  EXPECT_EQ(tavix::testing::file_mode(file), 0600u);
  EXPECT_EQ(load_media_auth(file), other);
}

}  // namespace
}  // namespace tavix::mediaweb

// agent.json byte for byte: one compact line, keys in byte order, no line
// feed; written private, over a file that was not.
#include "agent/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/fileio.h"
#include "support/temp_dir.h"

namespace tavix::agent {
namespace {

TEST(AgentDiscovery, TheFileIsOneCompactLineInKeyOrder) {
  const Discovery d{4242, 38001, 1700000000, std::string(64, 'f'), "0.3.14"};
  EXPECT_EQ(discovery_text(d), "{\"pid\":4242,\"port\":38001,\"startedAt\":1700000000,\"token\":\"" +
                                   std::string(64, 'f') +
                                   "\",\"url\":\"http://127.0.0.1:38001\",\"version\":\"0.3.14\"}");
  // A text that needs escaping is escaped as JSON wants it.
  Discovery odd = d;
  odd.version = "1\"2\\3\n";
  EXPECT_NE(discovery_text(odd).find(R"("version":"1\"2\\3\n")"), std::string::npos) << discovery_text(odd);

  testing::TempDir dir;
  const auto file = dir.path() / "local" / kDiscoveryFile;
  ASSERT_TRUE(write_file_atomic(file, "old", {.fsync = false, .mode = 0644}).ok());
  ASSERT_TRUE(write_discovery(file, d).ok());
  EXPECT_EQ(read_file(file).bytes, discovery_text(d));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace tavix::agent
